// The precompiled headers are built while compiling this empty source (see
// FenwixPrecompiled.cmake).
