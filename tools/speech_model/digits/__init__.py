"""The spoken-digit recognizers' tools, by concern.

- voices, plan: who speaks and the seeded plan of utterances (what speaks, the variations, the
  seeds), with no dependency beyond the standard library;
- render, audio: an utterance made into 16 kHz samples (espeak-ng, flite, sox, rubberband), WAV
  files, the fixed test signal;
- heldout: the held-out sets (the voices the recipes never hear), made and listed;
- families: the remote families, through remote_pass or packet by packet through the decoder
  libraries;
- worker: asr_worker driven over its pipes as a host drives it;
- scoring: the digit alignment, the error tallies and their tables;
- features, training, ctc, transducer, streaming: the two recipes (PyTorch is imported only by
  the functions that train);
- fingerprint, manifest: what a recipe makes, and the committed model's record of it.

The scripts beside the package are its commands (check_models.py, write_manifest.py, the recipes,
the evaluations); each is run by path, so Python puts its folder, and with it this package, first
on the import path.
"""
