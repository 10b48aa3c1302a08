// The synthesis stage's steps that have a vector form: their portable forms, which every target
// builds (synthesis.cpp). An architecture header of the stage (synthesis_neon.h) that gives a step
// its own form defines NANOSIC_HAVE_<STEP> and maps the step's name to that form; synthesis.cpp
// takes the portable form of every step that is not overridden, and the tests hold each vector
// form to it.
#ifndef VOICE_DECODERS_NANOSIC_SYNTHESIS_STEPS_H
#define VOICE_DECODERS_NANOSIC_SYNTHESIS_STEPS_H

// The window's overlap-add of the previous frame's second half and the current frame's first
// half, the pair n, 319 - n together, into 320 synthesized values; the four rows are distinct.
void overlap_add_portable(const float *previous, const float *current, const float *window,
                          float *synthesized);
// A good frame's 320 coefficients become the saved spectrum, and its even coefficients change
// sign.
void save_and_change_signs_portable(float *coefficients, float *saved);
// A bad frame takes the saved spectrum with its even coefficients' signs changed, and the saved
// spectrum becomes silence.
void restore_and_change_signs_portable(float *coefficients, float *saved);

#endif
