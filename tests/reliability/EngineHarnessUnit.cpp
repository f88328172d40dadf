// The engine tests' harness (fake tool fixture, ss lines, bounded waits), built into this
// program as well so that both folders share one copy.
#include "engine/EngineHarness.cpp"
