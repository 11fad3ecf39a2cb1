// The linear predictor that extrapolates the stream's edges.
#pragma once

#include <cstdint>

// Predictor coefficients: Q30 in 64 bits (high-order predictors of real
// audio have coefficients beyond the +-2 that 32 bits hold).
typedef int64_t venc_lpc_coeff;

// Levinson-Durbin on the autocorrelation of n samples (Q30, that is 2^23
// PCM shifted left by 7), order m; coefficients damped by 0.99^(j+1).
void venc_lpc_from_data(const int32_t* data, venc_lpc_coeff* lpc, int n, int m);
// Predicts n values after the m priming samples (the last m values before
// the prediction, oldest first; NULL primes with zeros): y = -sum coeff *
// previous; results saturate to 32 bits.
void venc_lpc_predict(const venc_lpc_coeff* coeff, const int32_t* prime, int m, int32_t* data, long n);
