#pragma once
// Motion-gated frame filter: reduces each 24-bit frame to a blurred grey
// thumbnail of a quarter of its width and height, compares it with the
// thumbnail of the frame before, and hands on only frames that changed (or
// every frame, when the caller does not ask for the comparison).

#define SQUEEZEL_EXPORT __attribute__((visibility("default")))

// Called with the caller's frame pointer and the sizes given to inputData.
typedef int (*CompressCallback)(unsigned char* frame, int width, int height, unsigned int user);

class SQUEEZEL_EXPORT DLLCompressClass {
 public:
  DLLCompressClass();
  ~DLLCompressClass();
  // Copies own their reference buffer: freeing one never frees the other's.
  DLLCompressClass(const DLLCompressClass& other);
  DLLCompressClass& operator=(const DLLCompressClass& other);

  // Sets the frame size (each side at least 4 pixels), the byte offset of the
  // pixels within each frame, and the callback. A second call replaces the
  // first set-up.
  void InitCompress(int width, int height, int offset, CompressCallback callback, unsigned int user);

  // Looks at one frame. With force: keeps it as the reference, calls back,
  // returns 1. Else with check != 0: calls back when more than 200 thumbnail
  // positions differ by more than 20 grey levels, returns 0. Else calls back
  // and returns 1. Returns 0 without a frame, before InitCompress, for frames
  // smaller than 4x4, and when the image operations fail.
  int inputData(unsigned char* data, int width, int height, bool force, double check);

  // Frees the reference buffer.
  void GetFreeCompress();

 private:
  struct Scratch;

  unsigned char* m_reference = nullptr;
  int m_thumbWidth = 0;
  int m_thumbHeight = 0;
  int m_offset = 0;
  CompressCallback m_callback = nullptr;
  unsigned int m_user = 0;
  Scratch* m_scratch = nullptr;  // working images reused from frame to frame
};
