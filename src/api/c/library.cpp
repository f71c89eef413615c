// Anchor of the shared core library: the exported C functions are added beside it.
