/*
 * Copies a window's client area into an in-memory bitmap and writes it out as a PNG built by hand,
 * with zlib supplying the compression and checksums. SaveClientAreaAsPng repaints the window,
 * copies its pixels through GDI and passes them to EncodePng, which assembles the chunks. The file
 * is opened only once encoding has succeeded, so an earlier failure leaves an existing file at
 * that path untouched.
 */
#include "app/win32/window_picture.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace quillet {
namespace {

// Carries the window because ReleaseDC needs it as well as the DC; unique_ptr skips the call when
// GetDC returned null.
struct DcReleaser {
  HWND window;
  void operator()(HDC dc) const { ReleaseDC(window, dc); }
};
struct DcDeleter {
  void operator()(HDC dc) const { DeleteDC(dc); }
};
struct ObjectDeleter {
  void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Most significant byte first, as PNG requires: 258 (0x0102) is appended as 00 00 01 02.
void AppendBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// The length counts the data alone, while the CRC covers type and data, so `start` is taken after
// the length is written.
void AppendChunk(std::string& out, std::string_view type, const std::string& data) {
  AppendBigEndian(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type);
  out.append(data);
  const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
  AppendBigEndian(out, static_cast<std::uint32_t>(
                           crc32(0L, bytes, static_cast<uInt>(out.size() - start))));
}

// Top-down 32-bit BGRX rows to a PNG file's bytes (8-bit RGB); empty on failure.
std::string EncodePng(const std::vector<std::uint8_t>& pixels, int width, int height) {
  std::string rows;
  rows.reserve(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
  for (int y = 0; y < height; ++y) {
    rows.push_back('\0');  // no filter
    // 32-bit rows need no padding, so the stride is 4 * width: at width 3, row 2 starts at byte
    // 24.
    const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * 4 * width;
    for (int x = 0; x < width; ++x) {
      // Reorders BGRX to RGB and drops the fourth byte.
      rows.push_back(static_cast<char>(row[4 * x + 2]));
      rows.push_back(static_cast<char>(row[4 * x + 1]));
      rows.push_back(static_cast<char>(row[4 * x]));
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return {};
  }
  // compress2 has replaced the capacity in packed_size with the real length; without the cut,
  // spare zero bytes would end up in IDAT.
  packed.resize(packed_size);
  std::string header;
  AppendBigEndian(header, static_cast<std::uint32_t>(width));
  AppendBigEndian(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", packed);
  AppendChunk(png, "IEND", {});
  return png;
}

}  // namespace

bool SaveClientAreaAsPng(HWND window, const std::wstring& path) {
  RECT area;
  if (!GetClientRect(window, &area)) return false;
  const int width = area.right;
  const int height = area.bottom;
  if (width <= 0 || height <= 0) return false;
  // RDW_UPDATENOW paints before the call returns, so the copy below doesn't pick up stale content.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);

  std::unique_ptr<std::remove_pointer_t<HDC>, DcReleaser> window_dc(GetDC(window), {window});
  std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter> memory_dc(CreateCompatibleDC(window_dc.get()));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  std::unique_ptr<std::remove_pointer_t<HGDIOBJ>, ObjectDeleter> bitmap(
      CreateDIBSection(window_dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!window_dc || !memory_dc || !bitmap || bits == nullptr) return false;
  HGDIOBJ old = SelectObject(memory_dc.get(), bitmap.get());
  const bool copied =
      BitBlt(memory_dc.get(), 0, 0, width, height, window_dc.get(), 0, 0, SRCCOPY) != FALSE;
  // GDI may batch drawing calls; the flush completes the copy before `bits` is read directly.
  GdiFlush();
  // A bitmap still selected into a DC cannot be deleted, and `bitmap` is destroyed before
  // `memory_dc`.
  SelectObject(memory_dc.get(), old);
  if (!copied) return false;
  const auto* first = static_cast<const std::uint8_t*>(bits);
  const std::vector<std::uint8_t> pixels(first, first + static_cast<std::size_t>(width) * height * 4);

  const std::string png = EncodePng(pixels, width, height);
  if (png.empty()) return false;
  std::unique_ptr<std::FILE, FileCloser> file(_wfopen(path.c_str(), L"wb"));
  if (!file) return false;
  const bool written = std::fwrite(png.data(), 1, png.size(), file.get()) == png.size();
  // Closing can fail while flushing buffered data, so its result counts too; release() keeps the
  // deleter from closing the file twice.
  return std::fclose(file.release()) == 0 && written;
}

}  // namespace quillet
