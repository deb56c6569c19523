#pragma once
// Symbol visibility: libraries build with hidden visibility and mark their
// interface with VYX_EXPORT.
#define VYX_EXPORT __attribute__((visibility("default")))
#define VYX_EXTERN_C extern "C" VYX_EXPORT
