// The target that holds the window tests' precompiled header
// (tests/ui/CMakeLists.txt) needs one source of its own; it defines nothing.
