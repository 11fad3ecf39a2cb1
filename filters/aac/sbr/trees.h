// The Huffman trees of the SBR envelope and noise-floor codebooks: node
// arrays, entry for bit 0 first; a negative entry is a leaf of value
// entry + 64.
#pragma once

#include <cstdint>

namespace aac {

struct SbrTree {
    const int8_t (*nodes)[2];
    int count;  // number of nodes
};

extern const SbrTree sbr_tree_env_1_5_time, sbr_tree_env_1_5_freq;
extern const SbrTree sbr_tree_env_bal_1_5_time, sbr_tree_env_bal_1_5_freq;
extern const SbrTree sbr_tree_env_3_0_time, sbr_tree_env_3_0_freq;
extern const SbrTree sbr_tree_env_bal_3_0_time, sbr_tree_env_bal_3_0_freq;
extern const SbrTree sbr_tree_noise_3_0_time, sbr_tree_noise_bal_3_0_time;

}  // namespace aac
