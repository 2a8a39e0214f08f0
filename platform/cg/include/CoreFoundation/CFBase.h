// The one CoreFoundation call the event layer needs: releasing what a
// Create call returned.
#pragma once

typedef const void* CFTypeRef;

// Drops one reference; the object goes with the last. A null argument is a
// caller's fault the platform would crash on; here it is ignored.
void CFRelease(CFTypeRef cf);
// Adds one reference and returns the object.
CFTypeRef CFRetain(CFTypeRef cf);
