// Compiled into each Node-free archive by the test build, with the
// archive's own include paths and precompiled header: the build stops here
// when Node-API is within reach of code that must not use it.
#if __has_include(<node_api.h>)
#error "node_api.h is on the include path of a Node-free archive"
#endif
#if defined(NAPI_VERSION) || defined(NAPI_AUTO_LENGTH)
#error "a Node-API header reaches a Node-free archive, through its precompiled header"
#endif
