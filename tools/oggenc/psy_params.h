// The psychoacoustic parameter records that the set-up fills and the
// envelope and psychoacoustic steps read: whole numbers (dB, bins, flags).
#pragma once

#define VENC_PSY_BANDS 17       // half-octave bands of the noise offset curves
#define VENC_PSY_NOISECURVES 3  // noise offset sets
#define VENC_ENV_BANDS 7        // envelope trigger bands
#define VENC_PACKETBLOBS 15     // packet variants; the encoder codes variant 7

// One parameter set per block type (0 impulse, 1 padding, 2 transition, 3 long).
struct venc_psy_info {
  int blockflag;                             // 0 short, 1 long
  int ath_adjatt;                            // ATH floating attenuation, dB (-100)
  int ath_maxatt;                            // ATH maximum attenuation, dB (-140)
  int tone_masteratt[VENC_PSY_NOISECURVES];  // 20, 9, -4
  int tone_centerboost;
  int tone_decay;
  int tone_abs_limit;
  int toneatt[VENC_PSY_BANDS];
  int noisemaskp;
  int noisemaxsupp;  // dB (-24)
  int noisewindowlo;
  int noisewindowhi;
  int noisewindowlomin;
  int noisewindowhimin;
  int noisewindowfixed;
  int noiseoff[VENC_PSY_NOISECURVES][VENC_PSY_BANDS];  // whole dB
  int noisecompand[40];
  int max_curve_dB;
  int normal_channel_p;
  int normal_point_p;
  int normal_start;
  int normal_partition;
  int normal_thresh;  // whole (squared) steps
};

struct venc_psy_global {
  int eighth_octave_lines;              // 8
  int preecho_thresh[VENC_ENV_BANDS];   // dB
  int postecho_thresh[VENC_ENV_BANDS];  // dB
  int stretch_penalty;                  // 0
  int preecho_minenergy;                // dB (-80)
  int ampmax_att_per_sec;               // dB per second
  int coupling_pkHz[VENC_PACKETBLOBS];
  int coupling_pointlimit[2][VENC_PACKETBLOBS];  // bins, [blockflag][variant]
  int coupling_prepointamp[VENC_PACKETBLOBS];    // index into the stereo thresholds
  int coupling_postpointamp[VENC_PACKETBLOBS];
  int sliding_lowpass[2][VENC_PACKETBLOBS];  // bins
};
