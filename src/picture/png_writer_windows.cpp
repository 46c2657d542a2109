// PNG files on Windows, through the system's own Windows Imaging Component: indexed (the
// palette in its order, 8 bits an index) or RGB, as the writer on other systems makes them.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>

#include "picture/png_writer.h"
#include "picture/com_windows.h"

namespace torvex {

namespace {

// The code is printed as eight hex digits: E_OUTOFMEMORY gives 0x8007000E. The cast matches the
// %lX format, as HRESULT is signed and failure codes are negative.
std::string systemError(const char* what, HRESULT code) {
  char text[96];
  std::snprintf(text, sizeof text, ": Windows Imaging Component error 0x%08lX", static_cast<unsigned long>(code));
  return std::string("cannot write a PNG file (") + what + ")" + text;
}

}  // namespace

bool encodePng(const PngImage& image, std::vector<uint8_t>& file, std::string& error) {
  // Cleared before the first step that can fail, so every false return leaves file empty.
  file.clear();
  // Declared ahead of the interface pointers: locals are destroyed in reverse order, so the
  // apartment outlives them all.
  const ComApartment apartment;
  if (!apartment.usable()) {
    error = "cannot write a PNG file: COM cannot be had";
    return false;
  }
  Com<IWICImagingFactory> factory;
  HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                    reinterpret_cast<void**>(factory.put()));
  if (FAILED(result)) {
    error = systemError("no encoder", result);
    return false;
  }
  Com<IStream> stream;
  // TRUE ties the memory block to the stream, which frees it on its last release; the bytes must
  // be copied out before stream goes.
  result = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  Com<IWICBitmapEncoder> encoder;
  // From here each step runs only if the one before succeeded, so result still holds the first
  // failure when it is checked.
  if (SUCCEEDED(result)) result = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put());
  if (SUCCEEDED(result)) result = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
  Com<IWICBitmapFrameEncode> frame;
  Com<IPropertyBag2> properties;
  if (SUCCEEDED(result)) result = encoder->CreateNewFrame(frame.put(), properties.put());
  if (SUCCEEDED(result)) result = frame->Initialize(properties.get());
  if (SUCCEEDED(result)) result = frame->SetSize(image.width, image.height);
  WICPixelFormatGUID format = image.indexed ? GUID_WICPixelFormat8bppIndexed : GUID_WICPixelFormat24bppBGR;
  if (SUCCEEDED(result)) result = frame->SetPixelFormat(&format);
  if (FAILED(result)) {
    error = systemError("the frame", result);
    return false;
  }
  // SetPixelFormat succeeds even when it puts another format it supports into format. Rows laid
  // out for the requested one would then not fit, so a substitute is refused.
  if (format != (image.indexed ? GUID_WICPixelFormat8bppIndexed : GUID_WICPixelFormat24bppBGR)) {
    error = "cannot write a PNG file: the system's encoder does not take this kind of picture";
    return false;
  }
  Com<IWICPalette> palette;
  if (image.indexed) {
    WICColor colours[256] = {};
    const UINT count = static_cast<UINT>(image.palette.size() > 256 ? 256 : image.palette.size());
    // WICColor holds alpha in its top byte: 0x112233 becomes 0xFF112233, fully opaque.
    for (UINT i = 0; i < count; ++i) colours[i] = 0xFF000000u | image.palette[i];
    result = factory->CreatePalette(palette.put());
    if (SUCCEEDED(result)) result = palette->InitializeCustom(colours, count);
    if (SUCCEEDED(result)) result = frame->SetPalette(palette.get());
    if (FAILED(result)) {
      error = systemError("the palette", result);
      return false;
    }
  }
  // 24-bit rows go to the system as blue, green, red.
  const UINT stride = image.indexed ? image.width : image.width * 3;
  std::vector<uint8_t> rows(image.pixels.data(), image.pixels.data() + image.pixels.size());
  if (!image.indexed) {
    // Red and blue change places, green stays: 10, 20, 30 becomes 30, 20, 10. The bound k + 2
    // keeps the swap inside rows if the last triple is incomplete.
    for (std::size_t k = 0; k + 2 < rows.size(); k += 3) std::swap(rows[k], rows[k + 2]);
  }
  result = frame->WritePixels(image.height, stride, static_cast<UINT>(rows.size()), rows.data());
  // The frame has to be committed before the encoder, whose commit completes the PNG in the
  // stream.
  if (SUCCEEDED(result)) result = frame->Commit();
  if (SUCCEEDED(result)) result = encoder->Commit();
  if (FAILED(result)) {
    error = systemError("the pixels", result);
    return false;
  }
  ULARGE_INTEGER end{};
  LARGE_INTEGER zero{};
  // A move by zero reports the stream's position, taken as the file's length. The size of the
  // memory block would not do, since it can be larger than what was written.
  result = stream->Seek(zero, STREAM_SEEK_CUR, &end);
  HGLOBAL memory = nullptr;
  if (SUCCEEDED(result)) result = GetHGlobalFromStream(stream.get(), &memory);
  if (FAILED(result)) {
    error = systemError("the file", result);
    return false;
  }
  const void* bytes = GlobalLock(memory);
  if (bytes == nullptr) {
    error = "cannot write a PNG file: its memory cannot be read";
    return false;
  }
  // Copied while the block is locked, as the pointer holds good only until GlobalUnlock.
  file.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + end.QuadPart);
  GlobalUnlock(memory);
  return true;
}

}  // namespace torvex
