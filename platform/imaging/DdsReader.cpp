#include "platform/imaging/DdsReader.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/imaging/BlockDecoding.h"
#include "platform/imaging/FileChecks.h"
#include "platform/imaging/MemoryBudget.h"
#include "platform/storage/Win32Errors.h"

namespace DirectX::detail {
namespace {

constexpr uint32_t kMagic = 0x20534444;  // "DDS "
constexpr uint32_t FourCc(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
         uint32_t(uint8_t(c[3])) << 24;
}
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_ALPHA = 0x2, DDPF_FOURCC = 0x4, DDPF_PALETTEINDEXED8 = 0x20,
                   DDPF_RGB = 0x40, DDPF_YUV = 0x200, DDPF_LUMINANCE = 0x20000;
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200;
constexpr size_t kHeaderBytes = 4 + 124;
constexpr size_t kDx10Bytes = 20;

uint32_t Word(const uint8_t* bytes, size_t index) {
  uint32_t value;
  std::memcpy(&value, bytes + 4 * index, 4);
  return value;
}

// What the first image is stored as: a DXGI format, or colour blocks.
struct Layout {
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  std::optional<BlockKind> blocks;
  Layout() = default;
  Layout(DXGI_FORMAT f, std::optional<BlockKind> b = std::nullopt) : format(f), blocks(b) {}
};

std::optional<BlockKind> BlocksOfFourCc(uint32_t fourCC) {
  if (fourCC == FourCc("DXT1")) return BlockKind::Bc1;
  if (fourCC == FourCc("DXT2") || fourCC == FourCc("DXT3")) return BlockKind::Bc2;
  if (fourCC == FourCc("DXT4") || fourCC == FourCc("DXT5")) return BlockKind::Bc3;
  return std::nullopt;
}

std::optional<BlockKind> BlocksOfFormat(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_BC1_TYPELESS:
    case DXGI_FORMAT_BC1_UNORM:
    case DXGI_FORMAT_BC1_UNORM_SRGB:
      return BlockKind::Bc1;
    case DXGI_FORMAT_BC2_TYPELESS:
    case DXGI_FORMAT_BC2_UNORM:
    case DXGI_FORMAT_BC2_UNORM_SRGB:
      return BlockKind::Bc2;
    case DXGI_FORMAT_BC3_TYPELESS:
    case DXGI_FORMAT_BC3_UNORM:
    case DXGI_FORMAT_BC3_UNORM_SRGB:
      return BlockKind::Bc3;
    default:
      return std::nullopt;
  }
}

// A classic pixel-format block that no decoder can make sense of: decoders
// loop forever on an empty mask, or divide by a zero bit count.
bool SoundMasks(uint32_t flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  const uint64_t room = (uint64_t(1) << bits) - 1;
  const bool alpha = flags & (DDPF_ALPHAPIXELS | DDPF_ALPHA);
  std::vector<uint32_t> masks;
  if (flags & (DDPF_RGB | DDPF_YUV))
    masks = {r, g, b};
  else if (flags & DDPF_LUMINANCE)
    masks = {r};
  else if (!(flags & DDPF_ALPHA) || bits != 8 || a != 0xFF)
    return false;  // alpha alone: only the 8-bit layout, which the generic decoder would spin on
  if (alpha) masks.push_back(a);
  if (masks.empty()) return false;
  uint32_t seen = 0;
  for (uint32_t mask : masks) {
    if (mask == 0 || mask > room || (mask & seen)) return false;
    seen |= mask;
  }
  return true;
}

// The layout the classic pixel-format block describes. UNKNOWN without blocks
// for a sound layout left to another decoder; nullopt for an unsound one.
std::optional<Layout> ClassicLayout(const uint8_t* pf) {
  const uint32_t flags = Word(pf, 1), fourCC = Word(pf, 2), bits = Word(pf, 3);
  const uint32_t r = Word(pf, 4), g = Word(pf, 5), b = Word(pf, 6), a = Word(pf, 7);
  if (flags & DDPF_FOURCC) {
    if (auto blocks = BlocksOfFourCc(fourCC)) return Layout{DXGI_FORMAT_R8G8B8A8_UNORM, blocks};
    switch (fourCC) {
      case 36:
        return Layout{DXGI_FORMAT_R16G16B16A16_UNORM};
      case 111:
        return Layout{DXGI_FORMAT_R16_FLOAT};
      case 113:
        return Layout{DXGI_FORMAT_R16G16B16A16_FLOAT};
      case 114:
        return Layout{DXGI_FORMAT_R32_FLOAT};
      case 116:
        return Layout{DXGI_FORMAT_R32G32B32A32_FLOAT};
      default:
        return Layout{};
    }
  }
  // Palette indices only where no colour flag claims masks: with one, the
  // masks decide, and the generic decoder spins on empty ones.
  if ((flags & DDPF_PALETTEINDEXED8) && bits == 8 && !(flags & (DDPF_RGB | DDPF_YUV | DDPF_LUMINANCE))) return Layout{};
  const bool alpha = (flags & DDPF_ALPHAPIXELS) && a != 0;
  // Some writers set the alpha-pixels flag with no alpha mask: colour
  // without alpha, which only this reader is trusted to read so.
  const bool flagWithoutMask =
      (flags & DDPF_ALPHAPIXELS) && !(flags & DDPF_ALPHA) && a == 0 && (flags & (DDPF_RGB | DDPF_YUV | DDPF_LUMINANCE));
  if (!SoundMasks(flagWithoutMask ? flags & ~DDPF_ALPHAPIXELS : flags, bits, r, g, b, a)) return std::nullopt;
  if ((flags & DDPF_RGB) && bits == 32) {
    const bool fullAlpha = alpha && a == 0xFF000000u;
    if (r == 0xFF && g == 0xFF00 && b == 0xFF0000 && fullAlpha) return Layout{DXGI_FORMAT_R8G8B8A8_UNORM};
    if (r == 0xFF0000 && g == 0xFF00 && b == 0xFF)
      return Layout{fullAlpha ? DXGI_FORMAT_B8G8R8A8_UNORM : DXGI_FORMAT_B8G8R8X8_UNORM};
  }
  if (flagWithoutMask) return std::nullopt;  // the generic decoder spins on it
  if (!(flags & (DDPF_RGB | DDPF_YUV | DDPF_LUMINANCE))) return Layout{DXGI_FORMAT_A8_UNORM};
  if ((flags & DDPF_LUMINANCE) && !(flags & DDPF_ALPHAPIXELS)) {
    if (bits == 8 && r == 0xFF) return Layout{DXGI_FORMAT_R8_UNORM};
    if (bits == 16 && r == 0xFFFF) return Layout{DXGI_FORMAT_R16_UNORM};
  }
  return Layout{};
}

// Bytes of the first image in a layout left to the generic decoder: 4 x 4
// blocks of 8 or 16 bytes, or whole pixels; nullopt for a layout it does
// not read, whose size nothing bounds.
std::optional<uint64_t> GenericImageBytes(const uint8_t* pf, DXGI_FORMAT dx10, uint64_t width, uint64_t height) {
  const uint64_t blocks = ((width + 3) / 4) * ((height + 3) / 4);
  const uint32_t flags = Word(pf, 1), fourCC = Word(pf, 2), bits = Word(pf, 3);
  if (dx10 != DXGI_FORMAT_UNKNOWN) {
    switch (dx10) {
      case DXGI_FORMAT_BC4_TYPELESS:
      case DXGI_FORMAT_BC4_UNORM:
      case DXGI_FORMAT_BC4_SNORM:
        return blocks * 8;
      case DXGI_FORMAT_BC5_TYPELESS:
      case DXGI_FORMAT_BC5_UNORM:
      case DXGI_FORMAT_BC5_SNORM:
      case DXGI_FORMAT_BC6H_TYPELESS:
      case DXGI_FORMAT_BC6H_UF16:
      case DXGI_FORMAT_BC6H_SF16:
      case DXGI_FORMAT_BC7_TYPELESS:
      case DXGI_FORMAT_BC7_UNORM:
      case DXGI_FORMAT_BC7_UNORM_SRGB:
        return blocks * 16;
      default:
        return std::nullopt;
    }
  }
  if (flags & DDPF_FOURCC) {
    if (fourCC == FourCc("ATI1") || fourCC == FourCc("BC4U") || fourCC == FourCc("BC4S")) return blocks * 8;
    if (fourCC == FourCc("ATI2") || fourCC == FourCc("BC5U") || fourCC == FourCc("BC5S") || fourCC == FourCc("RXGB"))
      return blocks * 16;
    return std::nullopt;
  }
  return width * height * (bits / 8);  // a sound mask set, or 8-bit palette indices
}

}  // namespace

HRESULT ReadDds(const SourceFile& file, TexMetadata* metadata, ScratchImage& image) {
  image.Release();
  SourceStream in(file);
  uint8_t header[kHeaderBytes + kDx10Bytes] = {};
  in.read(reinterpret_cast<char*>(header), kHeaderBytes);
  if (in.gcount() != static_cast<std::streamsize>(kHeaderBytes) || Word(header, 0) != kMagic ||
      Word(header, 1) != 124 || Word(header, 19) != 32)
    return E_INVALID_DATA;
  const uint32_t height = Word(header, 3), width = Word(header, 4), mipCount = Word(header, 7);
  if (width == 0 || height == 0) return E_INVALID_DATA;
  // A file cannot hold more levels than halving the larger side takes to reach 1.
  if (mipCount > static_cast<uint32_t>(std::bit_width(std::max(width, height)))) return E_INVALID_DATA;
  const uint8_t* pixelFormat = header + 4 + 72;

  Layout layout;
  DXGI_FORMAT dx10Format = DXGI_FORMAT_UNKNOWN;
  size_t dataOffset = kHeaderBytes;
  if ((Word(pixelFormat, 1) & DDPF_FOURCC) && Word(pixelFormat, 2) == FourCc("DX10")) {
    in.read(reinterpret_cast<char*>(header + kHeaderBytes), kDx10Bytes);
    if (in.gcount() != static_cast<std::streamsize>(kDx10Bytes)) return E_INVALID_DATA;
    const uint8_t* dx10 = header + kHeaderBytes;
    const auto format = static_cast<DXGI_FORMAT>(Word(dx10, 0));
    const uint32_t dimension = Word(dx10, 1), arraySize = Word(dx10, 3);
    if (format == DXGI_FORMAT_UNKNOWN || dimension < 2 || dimension > 4 || arraySize == 0) return E_INVALID_DATA;
    dataOffset += kDx10Bytes;
    dx10Format = format;
    if (auto blocks = BlocksOfFormat(format)) {
      layout = {DXGI_FORMAT_R8G8B8A8_UNORM, blocks};
    } else if (BitsPerPixel(format) != 0 && BitsPerPixel(format) % 8 == 0) {
      layout = {format};
    }
  } else {
    const std::optional<Layout> classic = ClassicLayout(pixelFormat);
    if (!classic) return E_INVALID_DATA;
    layout = *classic;
  }
  if (layout.format == DXGI_FORMAT_UNKNOWN) {
    // Left to another decoder, which gets a size it can allocate only, and
    // only when the file holds the first image's data. Of a cube map it gives
    // the six faces as one image, not the first face.
    if (Word(header, 28) & DDSCAPS2_CUBEMAP) return E_NOT_SUPPORTED;
    if (HRESULT hr = CheckImageSize(width, height, 1, 16); FAILED(hr)) return hr;
    const std::optional<uint64_t> stored = GenericImageBytes(pixelFormat, dx10Format, width, height);
    if (!stored) return E_NOT_SUPPORTED;
    return file.Size() < dataOffset + *stored ? E_HANDLE_EOF : S_FALSE;
  }

  const size_t bytesPerPixel = BitsPerPixel(layout.format) / 8;
  if (HRESULT hr = CheckImageSize(width, height, 1, bytesPerPixel); FAILED(hr)) return hr;
  // The first image (top level of the first item, or first slice) comes first;
  // a file cut short of it has no size to announce.
  const uint64_t stored =
      layout.blocks ? BlockDataBytes(*layout.blocks, width, height) : uint64_t(width) * height * bytesPerPixel;
  if (file.Size() < dataOffset + stored) return E_HANDLE_EOF;
  AnnounceImageSize(width, height, 1);
  if (!in.seekg(static_cast<std::streamoff>(dataOffset))) return E_HANDLE_EOF;
  if (HRESULT hr = image.Initialize2D(layout.format, width, height, 1, 1); FAILED(hr)) return hr;
  const Image& target = *image.GetImage(0, 0, 0);
  std::vector<uint8_t> blocks(layout.blocks ? stored : 0);
  char* destination = layout.blocks ? reinterpret_cast<char*>(blocks.data()) : reinterpret_cast<char*>(target.pixels);
  in.read(destination, static_cast<std::streamsize>(stored));
  if (in.gcount() != static_cast<std::streamsize>(stored)) {
    image.Release();
    return E_HANDLE_EOF;
  }
  if (layout.blocks) DecodeBlocks(*layout.blocks, blocks.data(), width, height, target.pixels, target.rowPitch);
  if (metadata) *metadata = image.GetMetadata();
  return S_OK;
}

}  // namespace DirectX::detail
