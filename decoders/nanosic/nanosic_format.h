// The fixed shape of a Nanosic frame and of its code tables. A frame is 60 bytes (480 bits) and
// always describes 16 regions of 20 coefficients, so the decoder's functions take no frame
// parameters; the decoder object carries only its region count (nanosic_decoder.h).
#ifndef VOICE_DECODERS_NANOSIC_NANOSIC_FORMAT_H
#define VOICE_DECODERS_NANOSIC_NANOSIC_FORMAT_H

enum {
  nanosic_frame_bytes = 60,
  nanosic_frame_bits = 480,
  nanosic_region_count = 16,
  nanosic_region_size = 20,
  nanosic_coefficient_count = 320,
  nanosic_sample_count = 320,
  nanosic_output_bytes = 640,
  nanosic_category_count = 8,
  nanosic_power_bias = 7,
  nanosic_coefficient_gain = 22,
  nanosic_min_power = -24,
  nanosic_max_power = 39,
  nanosic_rate_control_steps = 15,
  power_tree_rows = 27,
  power_tree_nodes = 24,
  // Rows 14 to 26 of the power-step trees are one code, so the lookup tables stop at row 14.
  power_code_rows = 15,
};

#endif
