// Export marker of the qzhuxu shared library.
#pragma once

#if defined(_WIN32)
#if defined(QZHUXU_BUILDING)
#define QZHUXU_EXPORT __declspec(dllexport)
#else
#define QZHUXU_EXPORT __declspec(dllimport)
#endif
#else
#define QZHUXU_EXPORT __attribute__((visibility("default")))
#endif
