// Export marker of the qzkelu client library.
#pragma once

#if defined(_WIN32)
#if defined(QZKELU_BUILDING)
#define QZKELU_EXPORT __declspec(dllexport)
#else
#define QZKELU_EXPORT __declspec(dllimport)
#endif
#else
#define QZKELU_EXPORT __attribute__((visibility("default")))
#endif
