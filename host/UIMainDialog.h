#pragma once

// The application controller, as far as the connection manager needs it.
// Both operations run on the main thread.
class UIMainDialog {
 public:
  // Every message a viewer sends. `data` is never null; `size` bytes of it
  // are the payload (0 for an absent one).
  void handleTag(int tag, const char* data, int size);
  // The number of connected viewers has changed (or been refreshed).
  void connectionChanged(int count);
};

extern UIMainDialog* g_MainDialog;
