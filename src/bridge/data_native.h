// Machinery shared by the data natives: the process-wide context pointer and the three steps
// every data native takes (copy the Java array into a work buffer, make the result array,
// release the work buffer). Internal to the bridge.
#ifndef TALVEX_BRIDGE_DATA_NATIVE_H
#define TALVEX_BRIDGE_DATA_NATIVE_H

#include <jni.h>
#include <stdint.h>

#include "envelope/envelope.h"

namespace talvex {

// The one cipher context of the process, or null. A plain word: the Java class serialises
// every call that reads or writes it.
extern CipherContext* g_context;

// Length of the Java array, or 0 when the array is null or its length is not positive.
uint32_t array_length(JNIEnv* env, jbyteArray array);

// Takes a work buffer of size bytes (a positive size from a size operation, -1 meaning refused),
// fills it with zero and reads the n bytes of array (n being its length) into it at offset at
// with GetByteArrayRegion, so that the input is never copied anywhere else. Null when size is not
// positive, when at + n does not fit in size, or when the buffer cannot be had.
uint8_t* copy_in(JNIEnv* env, jbyteArray array, uint32_t n, int64_t size, uint32_t at);

// A new Java array holding the len bytes at src, or null (the VM's error then stays pending).
jbyteArray copy_out(JNIEnv* env, const uint8_t* src, uint32_t len);

// Wipes the size bytes of a work buffer from copy_in and releases it; null does nothing.
void release_buffer(uint8_t* buf, int64_t size);

}  // namespace talvex

#endif
