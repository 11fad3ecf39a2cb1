// The SBR Huffman codebooks of the standard's annex have not been entered in
// this build: each tree is empty, and the element syntax reports a payload
// that needs one as unusable (the frame is then resampled only). Values that
// need no codeword (the start value of a one-band envelope or noise floor)
// are read.
#include "trees.h"

namespace aac {

const SbrTree sbr_tree_env_1_5_time{nullptr, 0}, sbr_tree_env_1_5_freq{nullptr, 0};
const SbrTree sbr_tree_env_bal_1_5_time{nullptr, 0}, sbr_tree_env_bal_1_5_freq{nullptr, 0};
const SbrTree sbr_tree_env_3_0_time{nullptr, 0}, sbr_tree_env_3_0_freq{nullptr, 0};
const SbrTree sbr_tree_env_bal_3_0_time{nullptr, 0}, sbr_tree_env_bal_3_0_freq{nullptr, 0};
const SbrTree sbr_tree_noise_3_0_time{nullptr, 0}, sbr_tree_noise_bal_3_0_time{nullptr, 0};

}  // namespace aac
