// The version of mrbridge, MRBRIDGE_VERSION ("0.1.0"): given by the build (CMake passes it as a
// string; build_mrbridge.m passes the bare number as MRBRIDGE_VERSION_NUMBER, which shells
// cannot garble), "unknown" when neither is given.
#pragma once

#ifndef MRBRIDGE_VERSION
#ifdef MRBRIDGE_VERSION_NUMBER
#define MRBRIDGE_VERSION_TEXT2(x) #x
#define MRBRIDGE_VERSION_TEXT(x) MRBRIDGE_VERSION_TEXT2(x)
#define MRBRIDGE_VERSION MRBRIDGE_VERSION_TEXT(MRBRIDGE_VERSION_NUMBER)
#else
#define MRBRIDGE_VERSION "unknown"
#endif
#endif
