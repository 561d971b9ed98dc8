/*
 * Checks how a picture becomes a JPEG file on disk: its name from a time, its folder from a
 * keyword, and its content. Each fixture test works in a fresh temporary directory, saves
 * generated images there and compares the files byte by byte with libjpeg's own encoding, or
 * decodes them. Other tests put obstacles in the way, such as taken names, rival processes, a file
 * system without hard links or a failing write. They then list the folder to show that nothing was
 * replaced and nothing extra was left. Process-wide limits are restored afterwards or confined to
 * a forked child.
 */
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstddef>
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

#include "form/Tmain.h"

namespace fs = std::filesystem;

namespace {

// The same two syllables in both encodings, two bytes each here and three each in UTF-8. Tests
// pass the CP949 form as the keyword and expect the UTF-8 form as the folder's name on disk.
const std::string kKkotnamCp949 = "\xB2\xC9\xB3\xB2";         // 꽃남
const std::string kKkotnamUtf8 = "\xEA\xBD\x83\xEB\x82\xA8";  // 꽃남
const std::string kName = "20090404003005.jpg";

// Reads the exact bytes. A file that cannot be opened gives an empty string, which then fails the
// comparison with a real picture.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Sorted, because directory_iterator promises no order. Folders and dangling links are listed too,
// so anything left behind shows up.
std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A picture with detail (so that encoder settings show in the output) and a
// pure red block at its top left (so that the channel order shows).
browser::RgbImage TestImage(int width = 53, int height = 37) {
  // Pixels go in row by row, three bytes each in the order red, green, blue. The default size is
  // no multiple of 8, so the encoder also has to fill up partial blocks at the edges.
  browser::RgbImage image{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // 16 by 16 covers a whole coding unit even when colour is stored at half resolution, so
      // pixels well inside the block are not blended with their neighbours.
      const bool red = x < 16 && y < 16;
      // Outside the block the values wrap at 256: x = 20, y = 0 gives red 740 % 256 = 228, green 0
      // and blue 100.
      image.pixels.push_back(red ? 255 : static_cast<std::uint8_t>((x * 37 + y * 11) % 256));
      image.pixels.push_back(red ? 0 : static_cast<std::uint8_t>((x * y * 7) % 256));
      image.pixels.push_back(red ? 0 : static_cast<std::uint8_t>((x ^ y) * 5 % 256));
    }
  }
  return image;
}

// base has to stay the first member: libjpeg hands back only a pointer to it, and JumpOnError
// casts that pointer to the whole struct.
struct ErrorJump {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the test process. An error_exit handler must
// not return to libjpeg, hence the jump.
void JumpOnError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

// What a decoder sees in a JPEG file.
struct Decoded {
  bool ok = false;
  bool jfif = false;
  // Starts as true so that a picture whose header was never read cannot pass as baseline.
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
  // Has to be set before the first libjpeg call that can fail. An error in any of the calls below
  // comes back here with the value 1, the decoder is freed and ok stays false.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    d.ok = false;
    return d;
  }
  jpeg_create_decompress(&cinfo);
  // libjpeg reads straight from this memory without copying it, so file must outlive the decoding.
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.data()), file.size());
  jpeg_read_header(&cinfo, TRUE);
  d.jfif = cinfo.saw_JFIF_marker;
  d.progressive = cinfo.progressive_mode;
  d.components = cinfo.num_components;
  d.width = static_cast<int>(cinfo.image_width);
  d.height = static_cast<int>(cinfo.image_height);
  // Slots that the file does not define are null and are skipped, so the number of tables is
  // compared as well as their values.
  for (JQUANT_TBL* table : cinfo.quant_tbl_ptrs) {
    if (table) d.quantTables.emplace_back(std::begin(table->quantval), std::end(table->quantval));
  }
  // Set between reading the header, which picks a default output colour space, and starting the
  // decoder, which fixes it. RGB output gives the three bytes per pixel that the buffer is sized
  // for.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  d.pixels.resize(static_cast<size_t>(d.width) * d.height * 3);
  // The decoder advances output_scanline itself; each row is written directly to its place in the
  // pixel buffer.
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
  // No picture is encoded: setting the defaults and then the quality is enough to fill the tables.
  // TRUE caps the entries at 255, the largest value a baseline table can hold.
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first; the quality comes after
  // because the defaults would overwrite it.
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
  // With a null buffer libjpeg allocates the memory itself and may move it while it grows. buffer
  // and size are therefore used only after jpeg_finish_compress, and the memory is released with
  // free.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  // Has to follow jpeg_set_defaults, which resets the DCT method.
  cinfo.dct_method = dct;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg's interface takes non-const rows but only reads them when compressing, so the const
    // image is not changed.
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
  // Each pass reads four bytes, the marker and its length; a file cut off before that ends the
  // walk with -1.
  while (at + 4 <= jpeg.size()) {
    if (static_cast<unsigned char>(jpeg[at]) != 0xFF) return -1;
    const int marker = static_cast<unsigned char>(jpeg[at + 1]);
    // 0xC4, 0xC8 and 0xCC lie in the same range but are not frame headers: Huffman tables, a
    // reserved code and arithmetic coding conditioning.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return marker;
    const size_t length =
        static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
    // The length counts its own two bytes but not the two of the marker. A first segment at 2 with
    // length 16 puts the next marker at 2 + 2 + 16 = 20.
    at += 2 + length;
  }
  return -1;
}

class SnapshotFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keywords reach SnapshotFolder as encoded bytes, so the encoding is chosen before a test
    // builds a folder from one.
    text::SetEncoding(text::Encoding::Cp949);
    std::string pattern = (fs::temp_directory_path() / "snapshot-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name
    // afterwards.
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
    // std::tm counts years from 1900 and months from 0: April 2009 is stored as 109 and 3. A name
    // built without undoing both offsets would not match.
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
  // This test does not use the fixture, so it has to choose the encoding itself.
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
  // Only a keyword made up of white space, or an empty one, becomes Temp. Otherwise blanks at
  // either end are kept, and three dots are an ordinary name, unlike the one or two dots refused
  // in the next test.
  for (const auto& [keyword, folder] : cases) EXPECT_EQ(SnapshotFolder(root, keyword), folder);
}

TEST_F(SnapshotFile, KeywordsThatAreNotOneFolderNameCreateNothing) {
  fs::create_directory(root_ / "a");  // even with the first part in place
  // The explicit length keeps the NUL inside the string; without it the keyword would end after
  // the first letter and be a valid name.
  const std::string keywords[] = {
      "a/b", "..", ".", "/etc", "a\\b", std::string("a\0b", 3), kKkotnamCp949 + "/x", "../root"};
  for (const std::string& keyword : keywords) {
    const fs::path folder = SnapshotFolder(root_, keyword);
    // Joined as text and not with the path operator, which would drop the root for an absolute
    // keyword such as /etc.
    std::string expected = (root_ / "").string() + text::FromAnsi(keyword) + "/" + kName;
    // The message shows a NUL as a question mark, so the keyword a, NUL, b is reported as a?b.
    for (char& c : expected)
      if (c == '\0') c = '?';
    try {
      SaveJpeg(folder, kName, TestImage());
      ADD_FAILURE() << "saved with keyword «" << keyword << "»";
    } catch (const HarvesterError& e) {
      EXPECT_EQ(e.what(), "Cannot create file " + text::ToAnsi(expected));
    }
    // Looks one level above the root as well, so a keyword with two dots that escaped it would be
    // noticed.
    EXPECT_EQ(Listing(base_), std::vector<std::string>{"root"});
    EXPECT_EQ(Listing(root_), std::vector<std::string>{"a"});
    EXPECT_TRUE(fs::is_empty(root_ / "a"));
  }
}

TEST_F(SnapshotFile, WritesABaselineJfifPictureAtQuality90) {
  const browser::RgbImage image = TestImage();
  // The keyword goes in as CP949, while the check below looks for the folder under its UTF-8 name.
  const fs::path folder = SnapshotFolder(root_, kKkotnamCp949);
  SaveJpeg(folder, kName, image);

  ASSERT_TRUE(fs::is_regular_file(root_ / kKkotnamUtf8 / kName));
  const std::string file = ReadFile(folder / kName);
  const Decoded d = Decode(file);
  // Fatal, because the pixel checks below index into a buffer that may be empty after a failed
  // decode.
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
  // The pixel at column 4, row 4 starts at byte (4 * 53 + 4) * 3 = 648. The bounds leave room for
  // JPEG's rounding, while swapped channels would put the high value in pixel[2].
  EXPECT_GT(pixel[0], 240);
  EXPECT_LT(pixel[1], 16);
  EXPECT_LT(pixel[2], 16);
}

TEST_F(SnapshotFile, IsEncodedWithTheFloatingPointDct) {
  const browser::RgbImage image = TestImage(160, 120);
  SaveJpeg(root_ / "Temp", kName, image);
  const std::string file = ReadFile(root_ / "Temp" / kName);
  // If both methods gave the same bytes for this picture, the comparison below would pass
  // whichever one was used.
  ASSERT_NE(ReferenceEncode(image, JDCT_FLOAT), ReferenceEncode(image, JDCT_ISLOW))
      << "this picture cannot tell the DCT methods apart";
  EXPECT_EQ(file, ReferenceEncode(image, JDCT_FLOAT));
}

// What stands in the folder before the picture comes, and the name the
// picture must take: the first free one, replacing nothing.
struct TakenCase {
  const char* why;
  std::vector<std::string> files;  // earlier pictures, each kept as it is
  const char* folder;              // a folder of that name, or ""
  const char* danglingLink;        // a link to a missing file, or ""
  // The name that SaveJpeg must choose, although each case asks for kName.
  const char* name;
};

void PrintTo(const TakenCase& c, std::ostream* os) {
  *os << c.why;
}

// The fixture already derives from Test, so the parameter comes in through WithParamInterface and
// not TestWithParam, which would bring in a second Test base.
class SnapshotFileTaken : public SnapshotFile, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(SnapshotFileTaken, TakesTheFirstFreeNameAndReplacesNothing) {
  const TakenCase& c = GetParam();
  const fs::path folder = root_ / "Temp";
  fs::create_directory(folder);
  std::vector<std::string> expected = c.files;
  // Each earlier file holds its own name, so a replaced file or two swapped ones can be told from
  // the content afterwards.
  for (const std::string& name : c.files) std::ofstream(folder / name) << "earlier " << name;
  if (*c.folder) {
    fs::create_directory(folder / c.folder);
    expected.push_back(c.folder);
  }
  if (*c.danglingLink) {
    // The target does not exist, so a check that follows links would call the name free, and a
    // plain open for writing would create the file outside the folder.
    fs::create_symlink(base_ / "elsewhere.jpg", folder / c.danglingLink);
    expected.push_back(c.danglingLink);
  }
  expected.push_back(c.name);
  std::sort(expected.begin(), expected.end());

  const browser::RgbImage image = TestImage();
  EXPECT_EQ(SaveJpeg(folder, kName, image), folder / c.name);
  EXPECT_EQ(Listing(folder), expected) << "one new file, no temporary one";
  // Compared inside EXPECT_TRUE so that a failure does not print two binary pictures.
  EXPECT_TRUE(ReadFile(folder / c.name) == ReferenceEncode(image, JDCT_FLOAT))
      << c.name << " does not hold the picture";
  for (const std::string& name : c.files)
    EXPECT_EQ(ReadFile(folder / name), "earlier " + name) << name;
  if (*c.folder) {
    EXPECT_TRUE(fs::is_empty(folder / c.folder));
  }
  EXPECT_FALSE(fs::exists(base_ / "elsewhere.jpg")) << "a link is not followed";
}

// The number starts at _2 and the lowest free one wins: with the plain name and _3 taken, the
// picture becomes _2. A folder or a dangling link takes up a name just as a file does.
INSTANTIATE_TEST_SUITE_P(
    Names, SnapshotFileTaken,
    ::testing::Values(
        TakenCase{"free", {}, "", "", "20090404003005.jpg"},
        TakenCase{"taken", {kName}, "", "", "20090404003005_2.jpg"},
        TakenCase{"two_taken", {kName, "20090404003005_2.jpg"}, "", "", "20090404003005_3.jpg"},
        TakenCase{
            "a_gap_is_filled", {kName, "20090404003005_3.jpg"}, "", "", "20090404003005_2.jpg"},
        TakenCase{"another_second_is_no_obstacle",
                  {"20090404003004.jpg", "20090404003006_2.jpg"},
                  "",
                  "",
                  "20090404003005.jpg"},
        TakenCase{"taken_by_a_folder", {}, "20090404003005.jpg", "", "20090404003005_2.jpg"},
        TakenCase{
            "taken_by_a_dangling_link", {}, "", "20090404003005.jpg", "20090404003005_2.jpg"}),
    [](const auto& info) { return std::string(info.param.why); });

TEST_F(SnapshotFile, PicturesOfOneSecondEachKeepTheirOwnFile) {
  const fs::path folder = root_ / "Temp";
  // Three different sizes give three different encodings, so a picture stored under the wrong name
  // is noticed.
  const browser::RgbImage images[] = {TestImage(53, 37), TestImage(40, 30), TestImage(30, 20)};
  const char* names[] = {"20090404003005.jpg", "20090404003005_2.jpg", "20090404003005_3.jpg"};
  for (const browser::RgbImage& image : images) SaveJpeg(folder, kName, image);
  EXPECT_EQ(Listing(folder), std::vector<std::string>(std::begin(names), std::end(names)));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(ReadFile(folder / names[i]) == ReferenceEncode(images[i], JDCT_FLOAT))
        << names[i] << " does not hold picture " << i + 1;
}

// Processes saving into one folder at the same moment: each picture keeps a
// file of its own, and each process is told the name it got.
TEST_F(SnapshotFile, WritersInOtherProcessesNeverShareAName) {
  constexpr int kWriters = 6;
  const fs::path folder = root_ / "Temp";
  fs::create_directory(folder);
  // Used as a starting gate: nothing is ever written to it, and the children wait for its end of
  // file.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  struct Writer {
    pid_t pid;
    int result;  // the read end of the pipe the name comes back on
    browser::RgbImage image;
  };
  std::vector<Writer> writers;
  for (int i = 0; i < kWriters; ++i) {
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    // Widths run from 20 to 25, so each process has a picture of its own and the name it reports
    // can be checked against the content.
    browser::RgbImage image = TestImage(20 + i, 16);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child first closes its own copy of the write end; while any copy is open, the read below
    // would not return. It leaves through _exit so that it does not run the rest of the tests or
    // flush output buffers inherited from the parent.
    if (pid == 0) {
      ::close(start[1]);
      char go;
      (void)!::read(start[0], &go, 1);  // returns when the parent closes its end
      try {
        const std::string name = SaveJpeg(folder, kName, image).filename().string();
        (void)!::write(result[1], name.data(), name.size());
        ::_exit(0);
      } catch (...) {
        ::_exit(1);
      }
    }
    ::close(result[1]);
    // The parent has closed its write end of the result pipe by now, so a child that dies without
    // sending a name gives an end of file later, not a read that hangs.
    writers.push_back(Writer{pid, result[0], std::move(image)});
  }
  ::close(start[0]);
  ::close(start[1]);  // all of them go at once

  std::vector<std::string> names;
  for (Writer& w : writers) {
    int status = 0;
    // Waiting before reading is fine here: a file name fits in the pipe's buffer, so the child
    // does not block on its write.
    ASSERT_EQ(::waitpid(w.pid, &status, 0), w.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Zero-filled and read one byte short, so the name is terminated whatever its length.
    char name[64] = {};
    const ssize_t n = ::read(w.result, name, sizeof name - 1);
    ::close(w.result);
    ASSERT_GT(n, 0);
    names.push_back(name);
    EXPECT_TRUE(ReadFile(folder / name) == ReferenceEncode(w.image, JDCT_FLOAT))
        << name << " does not hold the picture of the process told so";
  }
  // Which process gets which number depends on timing; only the set of names is fixed.
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {kName};
  for (int i = 2; i <= kWriters; ++i)
    expected.push_back("20090404003005_" + std::to_string(i) + ".jpg");
  // Listing sorts as text, where _10 would come before _2, so the expected names need the same
  // sort if kWriters grows past nine.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(Listing(folder), expected);
}

// Makes link(2) fail in this process as on a file system without hard links.
bool RefuseHardLinks() {
  // The filter loads the system call number and compares it with link and linkat. A match jumps
  // over the remaining steps to the last one, which returns EPERM, the error Linux gives where
  // hard links are not supported; other calls are allowed. The jump counts of 2 and 1 skip
  // instructions, so they change if a line is added between.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_link, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // The kernel asks an unprivileged process to give up new privileges before it may install a
  // filter, so the order matters. Neither step can be undone, so call this only in a child
  // process.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// FAT and exFAT have no hard links; a picture there still takes a free name
// and replaces nothing.
TEST_F(SnapshotFile, WithoutHardLinksNoFileIsReplacedEither) {
  const fs::path folder = root_ / "Temp";
  fs::create_directory(folder);
  std::ofstream(folder / kName) << "an earlier picture";
  const browser::RgbImage images[] = {TestImage(53, 37), TestImage(40, 30)};
  // The filter stays for the life of a process, so it is installed in a child and the other tests
  // keep their hard links.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The exit code tells the parent what happened: 2 for no filter, 3 for a link that was not
    // refused, 1 for a failed save and 0 for success.
    if (!RefuseHardLinks()) ::_exit(2);
    // Shows that the filter works before it is relied on; otherwise the saves could pass by using
    // hard links after all.
    if (::link((folder / kName).c_str(), (folder / "probe").c_str()) == 0 || errno != EPERM)
      ::_exit(3);
    try {
      for (const browser::RgbImage& image : images) SaveJpeg(folder, kName, image);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // Decided in the parent, because a skip or failure recorded in the child would be lost when it
  // exits.
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no seccomp filter here";
  ASSERT_NE(WEXITSTATUS(status), 3) << "link(2) was not refused";
  ASSERT_EQ(WEXITSTATUS(status), 0) << "a save failed";
  // The full listing also shows that no temporary file and no probe link remain.
  EXPECT_EQ(Listing(folder),
            (std::vector<std::string>{kName, "20090404003005_2.jpg", "20090404003005_3.jpg"}));
  EXPECT_EQ(ReadFile(folder / kName), "an earlier picture");
  EXPECT_TRUE(ReadFile(folder / "20090404003005_2.jpg") == ReferenceEncode(images[0], JDCT_FLOAT));
  EXPECT_TRUE(ReadFile(folder / "20090404003005_3.jpg") == ReferenceEncode(images[1], JDCT_FLOAT));
}

TEST_F(SnapshotFile, AFolderThatCannotBeMadeFailsAtTheFile) {
  struct Case {
    const char* why;
    fs::path folder;
  };
  std::ofstream(root_ / "taken") << "a file where the folder should be";
  // The first path exists but is not a folder. The second would need two new levels, and only the
  // last one may be created.
  const Case cases[] = {{"a file in the folder's place", root_ / "taken"},
                        {"a missing parent: one level only", root_ / "missing" / "sub"}};
  for (const Case& c : cases) {
    try {
      SaveJpeg(c.folder, kName, TestImage());
      ADD_FAILURE() << c.why;
    } catch (const HarvesterError& e) {
      // Here the message ends with the file's path, whereas the write and encoding errors tested
      // below add a colon and a reason.
      EXPECT_EQ(e.what(), "Cannot create file " + (c.folder / kName).string()) << c.why;
    }
  }
  // The parent folder named missing must not have been created on the way to the failure.
  EXPECT_EQ(Listing(root_), std::vector<std::string>{"taken"});
}

TEST_F(SnapshotFile, AWriteErrorLeavesNoFileBehind) {
  // A file-size limit makes the write fail part-way, as a full disk does.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the limit raises SIGXFSZ, which would end the process by default. Ignored, it lets
  // the write fail with an error that SaveJpeg can report.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, so the old value can be put back without privileges. The 400
  // by 300 picture needs far more than 1000 bytes.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  std::string message;
  try {
    SaveJpeg(root_ / "Temp", kName, TestImage(400, 300));
  } catch (const HarvesterError& e) {
    // Kept for later, so that the limit and the signal handler are restored before any expectation
    // runs or prints.
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  // rfind with position 0 can only match at the start, so this checks the prefix and leaves the
  // system's reason after the colon open.
  EXPECT_EQ(message.rfind("Cannot create file " + (root_ / "Temp" / kName).string() + ": ", 0), 0u)
      << message;
  EXPECT_TRUE(fs::is_empty(root_ / "Temp"));
}

TEST_F(SnapshotFile, APictureThatCannotBeEncodedIsAnErrorNotAFile) {
  const std::string prefix = "Cannot create file " + (root_ / "Temp" / kName).string() + ": ";
  // An empty picture, one with 12 bytes where 10 * 10 * 3 = 300 are needed, and one too wide. The
  // last has all its pixel data, so only its width can be the reason for the refusal.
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
    // is_empty would throw for a missing folder, so this also shows that the folder was made even
    // though the picture failed.
    EXPECT_TRUE(fs::is_empty(root_ / "Temp"));
  }
}

}  // namespace
