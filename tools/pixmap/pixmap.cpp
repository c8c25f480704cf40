// pixmap: turns a text pixel map into a 16-colour .bmp or .ico.
//
// The text form keeps the program's images reviewable in the repository:
//
//   # a comment
//   image 32 32
//   <32 rows of 32 characters>
//
// Each character is one pixel: a hex digit 0-f picks a colour of the
// standard 16-colour palette (0 black, 7 light grey, 8 dark grey, f white,
// ...), and '.' (icons only) is transparent.  A .bmp takes exactly one image;
// an .ico takes every image of the file, in order.
//
//   pixmap bmp OUT.bmp IN.txt
//   pixmap ico OUT.ico IN.txt
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The standard 16-colour palette in index order 0 to f, kept as R, G, B; Dib writes each entry
// reversed as B, G, R plus a zero byte.
const uint8_t kPalette[16][3] = {  // R, G, B
    {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};

// One parsed image; ReadImages appends each row left to right, so pixels ends up with width *
// height entries, each 0..15 or -1.
struct Image {
  int width = 0, height = 0;
  std::vector<int> pixels;  // row 0 at the top; -1 transparent
};

// Every error ends the program with status 1. Because main opens the output only after a
// successful conversion, a failed run never creates or truncates the output file.
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "pixmap: %s: %s\n", where.c_str(), what.c_str());
  std::exit(1);
}

// Runs a two-state reader: while rows_left is 0 it expects blank lines, comments or an image
// header. After a header it takes exactly height rows, and inside those rows comments and blank
// lines are not allowed.
std::vector<Image> ReadImages(const char* path) {
  std::ifstream in(path);
  if (!in) Fail(path, "cannot open");
  std::vector<Image> images;
  std::string line;
  int line_no = 0, rows_left = 0;
  while (std::getline(in, line)) {
    ++line_no;
    // Strips the CR of CRLF files so that the row width check below counts only pixels.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // line_no counts every physical line, comments and blanks included, so messages point at the
    // real line.
    const std::string where = std::string(path) + ":" + std::to_string(line_no);
    if (rows_left == 0) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string keyword;
      Image image;
      // Only the first three words are read; anything after the height is ignored.
      if (!(words >> keyword >> image.width >> image.height) || keyword != "image")
        Fail(where, "expected 'image WIDTH HEIGHT'");
      if (image.width <= 0 || image.height <= 0 || image.width > 256 || image.height > 256)
        Fail(where, "image size out of range 1..256");
      // The image is pushed before its rows arrive; later rows fill it through images.back().
      images.push_back(image);
      rows_left = image.height;
      continue;
    }
    Image& image = images.back();
    // An empty line inside an image fails here, because the width is at least 1.
    if (static_cast<int>(line.size()) != image.width)
      Fail(where, "row has " + std::to_string(line.size()) + " pixels, expected " + std::to_string(image.width));
    for (char c : line) {
      int index;
      // Only lower-case hex is accepted; 'A' to 'F' fall through to the unknown-character error.
      if (c >= '0' && c <= '9')
        index = c - '0';
      else if (c >= 'a' && c <= 'f')
        index = c - 'a' + 10;
      else if (c == '.')
        index = -1;
      else
        Fail(where, std::string("unknown pixel character '") + c + "'");
      image.pixels.push_back(index);
    }
    --rows_left;
  }
  // Catches a header whose rows run past the end of the file.
  if (rows_left != 0) Fail(path, "file ends inside an image");
  if (images.empty()) Fail(path, "no image");
  return images;
}

// Little-endian writers; Put32 is two Put16 calls, low half first.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Pads each row to a multiple of 4 bytes. For example, width 5 at 4 bits gives (20+31)/32 = 1, so
// 4 bytes; width 32 gives (128+31)/32 = 4, so 16 bytes.
int RowBytes(int width, int bits) { return ((width * bits + 31) / 32) * 4; }

// BITMAPINFOHEADER, palette and 4-bit pixels (bottom-up); for an icon the
// header's height counts the AND mask too, and the mask follows.
std::vector<uint8_t> Dib(const Image& image, bool with_mask) {
  std::vector<uint8_t> out;
  const int xor_row = RowBytes(image.width, 4), and_row = RowBytes(image.width, 1);
  const uint32_t image_nbytes = xor_row * image.height + (with_mask ? and_row * image.height : 0);
  // The header fields in order are size 40, width, height, planes 1, 4 bits per pixel, no
  // compression, image size, two zero resolutions, 16 colours used and 0 important.
  Put32(out, 40);
  Put32(out, image.width);
  // For an icon the height is doubled to cover the colour rows and the mask rows.
  Put32(out, image.height * (with_mask ? 2 : 1));
  Put16(out, 1);
  Put16(out, 4);
  Put32(out, 0);  // BI_RGB
  Put32(out, image_nbytes);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 16);
  Put32(out, 0);
  for (const auto& rgb : kPalette) {
    out.push_back(rgb[2]);
    out.push_back(rgb[1]);
    out.push_back(rgb[0]);
    out.push_back(0);
  }
  // Rows are written last to first (bottom-up). The even x goes into the high nibble, so x=2 with
  // index 0xa sets row[1] to 0xa0 and x=3 fills the low nibble.
  for (int y = image.height - 1; y >= 0; --y) {
    std::vector<uint8_t> row(xor_row, 0);
    for (int x = 0; x < image.width; ++x) {
      int index = image.pixels[y * image.width + x];
      if (index < 0) {
        if (!with_mask) Fail("bmp", "transparent pixels only make sense in icons");
        // A transparent pixel gets colour 0 here, and its AND-mask bit is set below, so the
        // background shows through.
        index = 0;
      }
      row[x / 2] |= static_cast<uint8_t>(x % 2 ? index : index << 4);
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  if (with_mask) {
    for (int y = image.height - 1; y >= 0; --y) {
      std::vector<uint8_t> row(and_row, 0);
      for (int x = 0; x < image.width; ++x)
        if (image.pixels[y * image.width + x] < 0) row[x / 8] |= 0x80 >> (x % 8);
      out.insert(out.end(), row.begin(), row.end());
    }
  }
  return out;
}

std::vector<uint8_t> Bmp(const std::vector<Image>& images) {
  if (images.size() != 1) Fail("bmp", "a bitmap takes exactly one image");
  const std::vector<uint8_t> dib = Dib(images[0], false);
  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  // The file size is the 14-byte file header plus the DIB. For a 32x32 image the DIB is 40+64+512
  // = 616 bytes, so the file is 630 bytes.
  Put32(out, 14 + dib.size());
  Put32(out, 0);
  // The pixels start after the file header, the info header and 16 four-byte palette entries, at
  // byte 118.
  Put32(out, 14 + 40 + 16 * 4);
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

std::vector<uint8_t> Ico(const std::vector<Image>& images) {
  std::vector<std::vector<uint8_t>> dibs;
  for (const Image& image : images) {
    // The directory entry stores width and height in one byte each, so 256 cannot be written.
    if (image.width > 255 || image.height > 255) Fail("ico", "icon images are at most 255 pixels");
    dibs.push_back(Dib(image, true));
  }
  std::vector<uint8_t> out;
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, images.size());
  // The first image starts after the 6-byte header and one 16-byte entry per image. With two 32x32
  // images (744 bytes each) the offsets are 38 and 782.
  uint32_t offset = 6 + 16 * images.size();
  for (size_t i = 0; i < images.size(); ++i) {
    // Each entry holds width, height, 16 colours, a reserved 0, 1 plane, 4 bits, then the DIB size
    // and offset.
    out.push_back(images[i].width);
    out.push_back(images[i].height);
    out.push_back(16);
    out.push_back(0);
    Put16(out, 1);
    Put16(out, 4);
    Put32(out, dibs[i].size());
    Put32(out, offset);
    offset += dibs[i].size();
  }
  for (const auto& dib : dibs) out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong argument counts exit with 2, apart from the status 1 of Fail.
  if (argc != 4) {
    std::fprintf(stderr, "usage: pixmap bmp|ico OUT IN.txt\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::vector<Image> images = ReadImages(argv[3]);
  std::vector<uint8_t> bytes;
  if (kind == "bmp")
    bytes = Bmp(images);
  else if (kind == "ico")
    bytes = Ico(images);
  else
    Fail(kind, "unknown output kind (bmp or ico)");
  std::ofstream out(argv[2], std::ios::binary);
  // The stream state is checked after the write, so an open failure and a write failure give the
  // same message.
  out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!out) Fail(argv[2], "cannot write");
  return 0;
}
