/*
 * Wraps jxrlib's C decoder and encoder behind plain types. Decoder::Open builds a codec factory
 * and a decoder over a memory stream of the caller's bytes. It rejects headers whose planes or
 * size the data cannot back, and maps the pixel-format GUID to a PixelLayout; Decode then copies
 * the whole frame. EncodeRgba8 runs the encoder into a GrowingStream that writes into the caller's
 * vector, then releases the encoder and factory it created.
 */
#include "platform/imaging/JxrlibBridge.h"

#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <JXRGlue.h>
}

namespace DirectX::detail::jxr {
namespace {

struct KnownFormat {
  const PKPixelFormatGUID* guid;
  PixelLayout layout;
};

// Fields follow PixelLayout: component count, positions of red, green, blue and alpha, component
// bytes, float, green bits. A fourth component with no alpha position, as in 32bppBGR or
// 128bppRGBFloat, is padding. The 16-bit packed formats name no positions and are unpacked by
// their green bits.
const KnownFormat kFormats[] = {
    {&GUID_PKPixelFormat24bppRGB, {3, 0, 1, 2, -1, 1, false}},
    {&GUID_PKPixelFormat24bppBGR, {3, 2, 1, 0, -1, 1, false}},
    {&GUID_PKPixelFormat32bppRGBA, {4, 0, 1, 2, 3, 1, false}},
    {&GUID_PKPixelFormat32bppBGRA, {4, 2, 1, 0, 3, 1, false}},
    {&GUID_PKPixelFormat32bppBGR, {4, 2, 1, 0, -1, 1, false}},
    {&GUID_PKPixelFormat8bppGray, {1, 0, -1, -1, -1, 1, false}},
    {&GUID_PKPixelFormat16bppGray, {1, 0, -1, -1, -1, 2, false}},
    {&GUID_PKPixelFormat48bppRGB, {3, 0, 1, 2, -1, 2, false}},
    {&GUID_PKPixelFormat64bppRGBA, {4, 0, 1, 2, 3, 2, false}},
    {&GUID_PKPixelFormat64bppRGBAHalf, {4, 0, 1, 2, 3, 2, true}},
    {&GUID_PKPixelFormat64bppRGBHalf, {4, 0, 1, 2, -1, 2, true}},
    {&GUID_PKPixelFormat96bppRGBFloat, {3, 0, 1, 2, -1, 4, true}},
    {&GUID_PKPixelFormat128bppRGBFloat, {4, 0, 1, 2, -1, 4, true}},
    {&GUID_PKPixelFormat128bppRGBAFloat, {4, 0, 1, 2, 3, 4, true}},
    {&GUID_PKPixelFormat16bppRGB555, {1, -1, -1, -1, -1, 2, false, 5}},
    {&GUID_PKPixelFormat16bppRGB565, {1, -1, -1, -1, -1, 2, false, 6}},
};

std::string Message(const char* what, ERR err) {
  return std::string(what) + " (jxrlib error " + std::to_string(err) + ")";
}

// A stream into a vector that grows as the encoder writes, also where it goes
// back to fill in a header.
struct GrowingStream {
  // The WMPStream comes first, so the pointer jxrlib hands back to each callback can be cast to
  // the enclosing GrowingStream.
  WMPStream stream{};
  std::vector<uint8_t>* bytes = nullptr;
  // May lie past the end after SetPos; the next write grows the vector to reach it.
  size_t position = 0;
};

GrowingStream* GrowingOf(WMPStream* stream) { return reinterpret_cast<GrowingStream*>(stream); }

ERR CloseGrowing(WMPStream** stream) {
  if (stream && *stream) {
    delete GrowingOf(*stream);
    *stream = nullptr;
  }
  return WMP_errSuccess;
}

Bool GrowingAtEnd(WMPStream* stream) {
  const GrowingStream* s = GrowingOf(stream);
  return s->position >= s->bytes->size();
}

ERR ReadGrowing(WMPStream* stream, void* data, size_t size) {
  GrowingStream* s = GrowingOf(stream);
  // The position is checked first so the subtraction cannot wrap; a read past the written bytes
  // fails rather than returning part of them.
  if (s->position > s->bytes->size() || size > s->bytes->size() - s->position) return WMP_errFileIO;
  std::memcpy(data, s->bytes->data() + s->position, size);
  s->position += size;
  return WMP_errSuccess;
}

ERR WriteGrowing(WMPStream* stream, const void* data, size_t size) {
  GrowingStream* s = GrowingOf(stream);
  try {
    // A write below the current size overwrites in place, as when the encoder goes back to fill in
    // a header. A write past the end grows the vector, zero-filling any gap left by SetPos.
    if (s->bytes->size() < s->position + size) s->bytes->resize(s->position + size);
  } catch (...) {
    return WMP_errOutOfMemory;
  }
  // Guarded so an empty write never passes its pointer to memcpy.
  if (size > 0) std::memcpy(s->bytes->data() + s->position, data, size);
  s->position += size;
  return WMP_errSuccess;
}

ERR SetGrowingPosition(WMPStream* stream, size_t position) {
  GrowingOf(stream)->position = position;
  return WMP_errSuccess;
}

ERR GetGrowingPosition(WMPStream* stream, size_t* position) {
  *position = GrowingOf(stream)->position;
  return WMP_errSuccess;
}

WMPStream* NewGrowingStream(std::vector<uint8_t>& bytes) {
  // Freed by CloseGrowing through the stream's Close; the vector itself stays the caller's.
  auto* s = new GrowingStream;
  s->bytes = &bytes;
  s->stream.fMem = TRUE;
  s->stream.Close = CloseGrowing;
  s->stream.EOS = GrowingAtEnd;
  s->stream.Read = ReadGrowing;
  s->stream.Write = WriteGrowing;
  s->stream.SetPos = SetGrowingPosition;
  s->stream.GetPos = GetGrowingPosition;
  return &s->stream;
}

}  // namespace

struct Decoder::Objects {
  PKCodecFactory* codecs = nullptr;
  PKImageDecode* decoder = nullptr;
  // The decoder is released before the factory it came from; either may still be null when Open
  // stopped early.
  ~Objects() {
    if (decoder) decoder->Release(&decoder);
    if (codecs) codecs->Release(&codecs);
  }
};

Decoder::Decoder() : objects_(std::make_unique<Objects>()) {}
Decoder::~Decoder() = default;

bool Decoder::Open(const uint8_t* file, uint64_t fileSize, std::string& error, bool& supported) {
  supported = true;
  ERR err = PKCreateCodecFactory(&objects_->codecs, WMP_SDK_VERSION);
  if (Failed(err)) {
    error = Message("no codec", err);
    return false;
  }
  // The decoder is set up by hand: jxrlib's own file helper leaves the file
  // open when the setup fails, and it reads from memory here.
  PKImageDecode* decoder = nullptr;
  err = PKCodecFactory_CreateCodec(&IID_PKImageWmpDecode, reinterpret_cast<void**>(&decoder));
  if (Failed(err)) {
    error = Message("no decoder", err);
    return false;
  }
  // Stored at once, so the Objects destructor releases the decoder on any later failure.
  objects_->decoder = decoder;
  struct WMPStream* stream = nullptr;
  err = CreateWS_Memory(&stream, const_cast<uint8_t*>(file), static_cast<size_t>(fileSize));
  if (Failed(err)) {
    error = Message("cannot open", err);
    return false;
  }
  err = decoder->Initialize(decoder, stream);
  if (Failed(err)) {
    // The decoder has not taken the stream yet, so it is closed here; only after success does
    // fStreamOwner hand it over.
    stream->Close(&stream);
    error = Message("not a JPEG XR file", err);
    return false;
  }
  decoder->fStreamOwner = TRUE;  // released with the decoder
  // The decoder reads past the end of a cut file without noticing: the planes
  // the header names must lie within the file.
  const WmpDEMisc& parts = decoder->WMP.wmiDEMisc;
  // The image plane must be nonempty and end within the file; the alpha plane is checked by its
  // start only.
  const uint64_t imageEnd = uint64_t(parts.uImageOffset) + parts.uImageByteCount;
  // (The alpha plane's byte count is not reliable in files jxrlib writes; its start is.)
  const bool alphaOutside = decoder->WMP.bHasAlpha && parts.uAlphaOffset >= fileSize;
  if (parts.uImageByteCount == 0 || imageEnd > fileSize || alphaOutside) {
    error = "file shorter than its header says";
    return false;
  }
  PKPixelFormatGUID guid;
  if (Failed(err = decoder->GetPixelFormat(decoder, &guid)) ||
      Failed(err = decoder->GetSize(decoder, &width_, &height_))) {
    error = Message("bad header", err);
    return false;
  }
  // Every macroblock of 16 x 16 pixels costs at least a bit; sixteen times
  // fewer than that would decode to a picture the data cannot describe.
  const uint64_t columns = width_ > 0 ? (uint64_t(width_) + 15) / 16 : 0;
  const uint64_t rows = height_ > 0 ? (uint64_t(height_) + 15) / 16 : 0;
  const uint64_t macroblocks = columns * rows;
  if (uint64_t(parts.uImageByteCount) * 8 * 16 < macroblocks) {
    error = "file too short for the size its header claims";
    return false;
  }
  // GUIDs are compared byte for byte; one not in the table leaves `supported` false.
  for (const KnownFormat& f : kFormats) {
    if (std::memcmp(f.guid, &guid, sizeof guid) == 0) {
      layout_ = f.layout;
      return true;
    }
  }
  supported = false;
  error = "pixel format not supported";
  return false;
}

bool Decoder::Decode(uint8_t* pixels, size_t stride, std::string& error) {
  PKImageDecode* decoder = objects_->decoder;
  // Alpha is decoded only when asked for, whether it has a plane of its own
  // or lies among the colour components.
  decoder->WMP.wmiSCP.uAlphaMode = decoder->WMP.bHasAlpha || layout_.alpha >= 0 ? 2 : 0;
  // The rectangle is the whole frame, so the caller's buffer must hold height rows of `stride`
  // bytes.
  PKRect rect{0, 0, width_, height_};
  ERR err = objects_->decoder->Copy(objects_->decoder, &rect, pixels, static_cast<U32>(stride));
  if (Failed(err)) error = Message("cannot decode", err);
  return !Failed(err);
}

bool EncodeRgba8(std::vector<uint8_t>& encoded, const uint8_t* rgba, uint32_t width, uint32_t height,
                 std::string& error) {
  encoded.clear();
  PKCodecFactory* codecs = nullptr;
  PKImageEncode* encoder = nullptr;
  struct WMPStream* stream = nullptr;
  ERR err = PKCreateCodecFactory(&codecs, WMP_SDK_VERSION);
  // Each step runs only while all earlier ones succeeded, so `err` holds the first failure, and
  // the cleanup below covers whichever objects exist.
  if (!Failed(err)) err = codecs->CreateCodec(&IID_PKImageWmpEncode, reinterpret_cast<void**>(&encoder));
  if (!Failed(err)) stream = NewGrowingStream(encoded);
  if (!Failed(err)) {
    CWMIStrCodecParam settings{};
    settings.cfColorFormat = YUV_444;
    settings.bdBitDepth = BD_LONG;
    settings.bfBitstreamFormat = FREQUENCY;
    settings.bProgressiveMode = TRUE;
    settings.olOverlap = OL_ONE;
    settings.sbSubband = SB_ALL;
    settings.uAlphaMode = 2;        // colour and alpha
    settings.uiDefaultQPIndex = 1;  // lossless
    settings.uiDefaultQPIndexAlpha = 1;
    // From here the encoder owns the stream.
    err = encoder->Initialize(encoder, stream, &settings, sizeof settings);
    // Until Initialize succeeds, the stream is still ours to close.
    if (Failed(err)) stream->Close(&stream);
  }
  if (!Failed(err)) err = encoder->SetPixelFormat(encoder, GUID_PKPixelFormat32bppRGBA);
  if (!Failed(err)) err = encoder->SetSize(encoder, static_cast<I32>(width), static_cast<I32>(height));
  if (!Failed(err)) err = encoder->SetResolution(encoder, 96.0f, 96.0f);
  if (!Failed(err)) err = encoder->WritePixels(encoder, height, const_cast<uint8_t*>(rgba), width * 4);
  if (encoder) {
    // Release's result counts only when every step before it succeeded, so the first error is the
    // one reported.
    ERR closed = encoder->Release(&encoder);
    if (!Failed(err)) err = closed;
  }
  if (codecs) codecs->Release(&codecs);
  if (Failed(err)) {
    error = Message("cannot encode", err);
    // Partial output is dropped, so a failed encode returns no bytes.
    encoded.clear();
  }
  return !Failed(err);
}

}  // namespace DirectX::detail::jxr
