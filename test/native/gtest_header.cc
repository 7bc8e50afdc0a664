// The translation unit that compiles GoogleTest's header once, for
// every suite to reuse (test/native/CMakeLists.txt).
