#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harvest/SnapshotFile.h"

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "ui/Tmain.h"

namespace fs = std::filesystem;

namespace {

const std::string kKkotnamCp949 = "\xB2\xC9\xB3\xB2";         // 꽃남
const std::string kKkotnamUtf8 = "\xEA\xBD\x83\xEB\x82\xA8";  // 꽃남
const std::string kName = "20090404003005.jpg";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A picture with detail (so that encoder settings show in the output) and a
// pure red block at its top left (so that the channel order shows).
browser::RgbImage TestImage(int width = 53, int height = 37) {
  browser::RgbImage image{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool red = x < 16 && y < 16;
      image.pixels.push_back(red ? 255 : static_cast<std::uint8_t>((x * 37 + y * 11) % 256));
      image.pixels.push_back(red ? 0 : static_cast<std::uint8_t>((x * y * 7) % 256));
      image.pixels.push_back(red ? 0 : static_cast<std::uint8_t>((x ^ y) * 5 % 256));
    }
  }
  return image;
}

struct ErrorJump {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void JumpOnError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

// What a decoder sees in a JPEG file.
struct Decoded {
  bool ok = false;
  bool jfif = false;
  bool progressive = true;
  int components = 0;
  int width = 0;
  int height = 0;
  std::vector<std::vector<unsigned>> quantTables;
  std::vector<std::uint8_t> pixels;
};

Decoded Decode(const std::string& file) {
  Decoded d;
  jpeg_decompress_struct cinfo{};
  ErrorJump err{};
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = JumpOnError;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    d.ok = false;
    return d;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.data()), file.size());
  jpeg_read_header(&cinfo, TRUE);
  d.jfif = cinfo.saw_JFIF_marker;
  d.progressive = cinfo.progressive_mode;
  d.components = cinfo.num_components;
  d.width = static_cast<int>(cinfo.image_width);
  d.height = static_cast<int>(cinfo.image_height);
  for (JQUANT_TBL* table : cinfo.quant_tbl_ptrs) {
    if (table) d.quantTables.emplace_back(std::begin(table->quantval), std::end(table->quantval));
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  d.pixels.resize(static_cast<size_t>(d.width) * d.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = d.pixels.data() + static_cast<size_t>(cinfo.output_scanline) * d.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  d.ok = true;
  return d;
}

// The tables that quality 90 with baseline-compatible tables gives.
std::vector<std::vector<unsigned>> Quality90Tables() {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  std::vector<std::vector<unsigned>> tables;
  for (JQUANT_TBL* table : cinfo.quant_tbl_ptrs) {
    if (table) tables.emplace_back(std::begin(table->quantval), std::end(table->quantval));
  }
  jpeg_destroy_compress(&cinfo);
  return tables;
}

// libjpeg's own encoding of `image` with the given DCT and the other settings
// of a snapshot.
std::string ReferenceEncode(const browser::RgbImage& image, J_DCT_METHOD dct) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  cinfo.dct_method = dct;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row =
        const_cast<JSAMPLE*>(image.pixels.data() + cinfo.next_scanline * image.width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

// The marker of the first frame header (0xC0 baseline, 0xC1 extended, 0xC2
// progressive, ...), walking the marker segments from the start of the file.
int FrameMarker(const std::string& jpeg) {
  size_t at = 2;  // after SOI
  while (at + 4 <= jpeg.size()) {
    if (static_cast<unsigned char>(jpeg[at]) != 0xFF) return -1;
    const int marker = static_cast<unsigned char>(jpeg[at + 1]);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return marker;
    const size_t length =
        static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
    at += 2 + length;
  }
  return -1;
}

class SnapshotFile : public ::testing::Test {
 protected:
  void SetUp() override {
    text::SetEncoding(text::Encoding::Cp949);
    std::string pattern = (fs::temp_directory_path() / "snapshot-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    root_ = base_ / "root";
    fs::create_directory(root_);
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_;  // holds the root and nothing else
  fs::path root_;
};

TEST(SnapshotFileName, IsFourteenDigitsOfTheGivenTime) {
  struct Case {
    std::tm utc;
    const char* name;
  };
  auto tm = [](int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
  };
  const Case cases[] = {{tm(2009, 4, 4, 0, 30, 5), "20090404003005.jpg"},
                        {tm(1999, 12, 31, 23, 59, 59), "19991231235959.jpg"},
                        {tm(2024, 1, 1, 0, 0, 0), "20240101000000.jpg"}};
  for (const Case& c : cases) EXPECT_EQ(SnapshotFileName(c.utc), c.name);
}

TEST(SnapshotFolder, IsTheKeywordAsTypedOrTemp) {
  text::SetEncoding(text::Encoding::Cp949);
  const fs::path root = "/srv/shots";
  const std::pair<std::string, fs::path> cases[] = {
      {"", root / "Temp"},
      {"   ", root / "Temp"},
      {"\t\r\n", root / "Temp"},
      {kKkotnamCp949, root / kKkotnamUtf8},
      {" " + kKkotnamCp949, root / (" " + kKkotnamUtf8)},
      {"movie ", root / "movie "},
      {"...", root / "..."},
  };
  for (const auto& [keyword, folder] : cases) EXPECT_EQ(SnapshotFolder(root, keyword), folder);
}

TEST_F(SnapshotFile, KeywordsThatAreNotOneFolderNameCreateNothing) {
  fs::create_directory(root_ / "a");  // even with the first part in place
  const std::string keywords[] = {
      "a/b", "..", ".", "/etc", "a\\b", std::string("a\0b", 3), kKkotnamCp949 + "/x", "../root"};
  for (const std::string& keyword : keywords) {
    const fs::path folder = SnapshotFolder(root_, keyword);
    std::string expected = (root_ / "").string() + text::FromAnsi(keyword) + "/" + kName;
    for (char& c : expected)
      if (c == '\0') c = '?';
    try {
      SaveJpeg(folder, kName, TestImage());
      ADD_FAILURE() << "saved with keyword «" << keyword << "»";
    } catch (const HarvesterError& e) {
      EXPECT_EQ(e.what(), "Cannot create file " + text::ToAnsi(expected));
    }
    EXPECT_EQ(Listing(base_), std::vector<std::string>{"root"});
    EXPECT_EQ(Listing(root_), std::vector<std::string>{"a"});
    EXPECT_TRUE(fs::is_empty(root_ / "a"));
  }
}

TEST_F(SnapshotFile, WritesABaselineJfifPictureAtQuality90) {
  const browser::RgbImage image = TestImage();
  const fs::path folder = SnapshotFolder(root_, kKkotnamCp949);
  SaveJpeg(folder, kName, image);

  ASSERT_TRUE(fs::is_regular_file(root_ / kKkotnamUtf8 / kName));
  const std::string file = ReadFile(folder / kName);
  const Decoded d = Decode(file);
  ASSERT_TRUE(d.ok);
  EXPECT_TRUE(d.jfif);
  EXPECT_FALSE(d.progressive);
  EXPECT_EQ(FrameMarker(file), 0xC0) << "not a baseline frame";
  EXPECT_EQ(d.components, 3);
  EXPECT_EQ(d.width, image.width);
  EXPECT_EQ(d.height, image.height);
  EXPECT_EQ(d.quantTables, Quality90Tables());
  // Red stays red: the rows went in as RGB.
  const std::uint8_t* pixel = &d.pixels[(4 * image.width + 4) * 3];
  EXPECT_GT(pixel[0], 240);
  EXPECT_LT(pixel[1], 16);
  EXPECT_LT(pixel[2], 16);
}

TEST_F(SnapshotFile, IsEncodedWithTheFloatingPointDct) {
  const browser::RgbImage image = TestImage(160, 120);
  SaveJpeg(root_ / "Temp", kName, image);
  const std::string file = ReadFile(root_ / "Temp" / kName);
  ASSERT_NE(ReferenceEncode(image, JDCT_FLOAT), ReferenceEncode(image, JDCT_ISLOW))
      << "this picture cannot tell the DCT methods apart";
  EXPECT_EQ(file, ReferenceEncode(image, JDCT_FLOAT));
}

TEST_F(SnapshotFile, ReplacesAFileOfTheSameNameAndLeavesNothingElse) {
  fs::create_directory(root_ / "Temp");
  std::ofstream(root_ / "Temp" / kName) << "an older picture";
  SaveJpeg(root_ / "Temp", kName, TestImage());
  EXPECT_TRUE(Decode(ReadFile(root_ / "Temp" / kName)).ok);
  EXPECT_EQ(Listing(root_ / "Temp"), std::vector<std::string>{kName});
}

TEST_F(SnapshotFile, AFolderThatCannotBeMadeFailsAtTheFile) {
  struct Case {
    const char* why;
    fs::path folder;
  };
  std::ofstream(root_ / "taken") << "a file where the folder should be";
  const Case cases[] = {{"a file in the folder's place", root_ / "taken"},
                        {"a missing parent: one level only", root_ / "missing" / "sub"}};
  for (const Case& c : cases) {
    try {
      SaveJpeg(c.folder, kName, TestImage());
      ADD_FAILURE() << c.why;
    } catch (const HarvesterError& e) {
      EXPECT_EQ(e.what(), "Cannot create file " + (c.folder / kName).string()) << c.why;
    }
  }
  EXPECT_EQ(Listing(root_), std::vector<std::string>{"taken"});
}

TEST_F(SnapshotFile, AWriteErrorLeavesNoFileBehind) {
  // A file-size limit makes the write fail part-way, as a full disk does.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  std::string message;
  try {
    SaveJpeg(root_ / "Temp", kName, TestImage(400, 300));
  } catch (const HarvesterError& e) {
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(message.rfind("Cannot create file " + (root_ / "Temp" / kName).string() + ": ", 0), 0u)
      << message;
  EXPECT_TRUE(fs::is_empty(root_ / "Temp"));
}

TEST_F(SnapshotFile, APictureThatCannotBeEncodedIsAnErrorNotAFile) {
  const std::string prefix = "Cannot create file " + (root_ / "Temp" / kName).string() + ": ";
  const browser::RgbImage cases[] = {
      {0, 0, {}},
      {10, 10, std::vector<std::uint8_t>(12)},
      // Wider than JPEG allows: libjpeg itself refuses it.
      {70000, 1, std::vector<std::uint8_t>(70000 * 3)},
  };
  for (const browser::RgbImage& image : cases) {
    try {
      SaveJpeg(root_ / "Temp", kName, image);
      ADD_FAILURE() << image.width << "x" << image.height << " was saved";
    } catch (const HarvesterError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(root_ / "Temp"));
  }
}

}  // namespace
