// SPDX-License-Identifier: Apache-2.0
/* A small library for lazy_library_test: functions whose arguments fill
   every register the stand-ins' binder must hand on, and the stack beyond. */
#include <execinfo.h>
#include <stdarg.h>
#include <stdio.h>

long lazyTargetSum(long a, long b, long c, long d, long e, long f, long g, long h) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

double lazyTargetMix(int a, double x0, double x1, double x2, double x3, double x4, double x5,
                     double x6, double x7, double x8, long b) {
  return a + x0 + 2 * x1 + 3 * x2 + 4 * x3 + 5 * x4 + 6 * x5 + 7 * x6 + 8 * x7 + 9 * x8 + b;
}

int lazyTargetFormat(char* out, unsigned long size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int written = vsnprintf(out, size, format, arguments);
  va_end(arguments);
  return written;
}

long lazyTargetSquare(long x) { return x * x; }

/* The stack as the library's constructor saw it, inside the first call. */
static void* loadTrace[64];
static int loadTraceDepth;

__attribute__((constructor)) static void recordLoadTrace(void) {
  loadTraceDepth = backtrace(loadTrace, 64);
}

int lazyTargetLoadTrace(void*** frames) {
  *frames = loadTrace;
  return loadTraceDepth;
}
