/*
 * Makes up a list of files from a seeded generator and answers keyword searches on it. The
 * constructor draws titles and sizes in number order, then the uploads from a second generator;
 * nothing changes either list afterwards. Searches by keyword go through SearchIndexes, and
 * Listing puts uploads before its matches and leaves out those taken down. Because all items share
 * one generator state, an added, removed or reordered draw changes the items after it.
 */
#include "site/Catalogue.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "site/Encoding.h"

namespace site {
namespace {

// SplitMix64: fully specified here, unlike the standard distributions, whose
// output differs between library versions.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number in [low, high]; the slight modulo bias does not matter here.
  int Between(int low, int high) {
    // Both ends are included: Between(1, 25) adds a remainder of 0 to 24 to 1. `high` must not be
    // below `low`; one below would make the divisor zero.
    return low + static_cast<int>(Next() % static_cast<std::uint64_t>(high - low + 1));
  }
  template <std::size_t N>
  std::string_view Pick(const std::array<std::string_view, N>& list) {
    // The list's length is the divisor, so adding or removing an entry changes what the same draw
    // picks.
    return list[Next() % N];
  }

 private:
  std::uint64_t state_;
};

// Another seed gives other titles and sizes, and so other rows for a search.
constexpr std::uint64_t kSeed = 20090404;
// Every twelfth item is an episode or album of the drama that users search for
// most, so that keyword fills several result pages.
constexpr int kHitEvery = 12;
// With 12 and 5 the hits are items 5, 17, 29 and so on up to 593, which is 50 of the default 600.
// It must stay below kHitEvery, or no remainder would equal it.
constexpr int kHitOffset = 5;

constexpr std::array<std::string_view, 12> kDramas = {
    "카인과 아벨", "스타일",          "아이리스",         "선덕여왕",
    "내조의 여왕", "시티홀",          "에덴의 동쪽",      "찬란한 유산",
    "그바보",      "베토벤 바이러스", "결혼 못하는 남자", "미남이시네요"};
constexpr std::array<std::string_view, 12> kMovies = {
    "해운대",   "과속스캔들", "워낭소리", "추격자",     "놈놈놈",        "님은 먼곳에",
    "국가대표", "마더",       "박쥐",     "7급 공무원", "영화는 영화다", "미쓰 홍당무"};
constexpr std::array<std::string_view, 10> kArtists = {"소녀시대", "빅뱅",  "원더걸스", "동방신기",
                                                       "2NE1",     "카라",  "에픽하이", "SS501",
                                                       "샤이니",   "이승기"};
constexpr std::array<std::string_view, 6> kAlbums = {"Gee",      "Tell me",     "미니앨범",
                                                     "정규 1집", "베스트 앨범", "Live 콘서트"};
constexpr std::array<std::string_view, 4> kAnime = {"원피스", "나루토 질풍전", "명탐정 코난",
                                                    "강철의 연금술사"};
constexpr std::array<std::string_view, 5> kAmpersand = {"Tom & Jerry", "R&B 발라드 베스트",
                                                        "Q&A 모음집", "Simon & Garfunkel 베스트",
                                                        "Rock & Roll 명곡 모음"};

std::string Num(int n) {
  return std::to_string(n);
}

// Puts a comma wherever the digits still to come are a multiple of three: for 6800, three remain
// at index 1, giving "6,800". Expects a value that is not negative, since a minus sign would be
// counted as a digit.
std::string WithThousands(int value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

struct Made {
  std::string title;
  int size;
  // Points at a string literal, so there is nothing to free.
  const char* unit;
};

Made HitTitle(Generator& g) {
  // Drawn before the switch even for the titles that show no episode, so each call uses this draw;
  // moving it into the cases would shift the items that follow.
  const int ep = g.Between(1, 25);
  switch (g.Between(0, 6)) {
    case 0:
      return {"꽃남 " + Num(ep) + "회 HDTV x264", g.Between(450, 1400), "MB"};
    case 1:
      return {"꽃남 OST Vol." + Num(g.Between(1, 3)), g.Between(40, 160), "MB"};
    case 2:
      return {"꽃남 " + Num(ep) + "회 자막 smi", g.Between(30, 95), "KB"};
    case 3:
      return {"꽃남 F4 화보 모음", g.Between(12, 380), "MB"};
    case 4:
      return {"꽃남 스페셜 메이킹 & 인터뷰", g.Between(300, 900), "MB"};
    case 5:
      return {"꽃남 " + Num(ep) + "회 고화질 720p", g.Between(1100, 2400), "MB"};
    default: {
      // The range covers five episodes: 20 gives "20-24".
      const int first = g.Between(1, 20);
      return {"[드라마] 꽃남 " + Num(first) + "-" + Num(first + 4) + "회 모음",
              g.Between(2200, 6800), "MB"};
    }
  }
}

Made OtherTitle(Generator& g) {
  // Paired case labels set the weights: dramas, movies and artists get two chances in ten each,
  // anime and case 7 one each, and the default takes the remaining two (8 and 9). None of these
  // titles contains "꽃남", so the hits for that keyword come from HitTitle alone.
  switch (g.Between(0, 9)) {
    case 0:
    case 1: {
      const std::string drama(g.Pick(kDramas));
      const int ep = g.Between(1, 24);
      if (g.Between(0, 1) == 0)
        return {drama + " " + Num(ep) + "회 HDTV", g.Between(350, 1400), "MB"};
      return {drama + " " + Num(ep) + "회 hdtv xvid", g.Between(350, 700), "MB"};
    }
    case 2:
    case 3: {
      const std::string movie(g.Pick(kMovies));
      if (g.Between(0, 1) == 0) {
        return {movie + " (" + Num(g.Between(2008, 2009)) + ") DVDRip xvid", g.Between(700, 1470),
                "MB"};
      }
      return {movie + " 720p BluRay", g.Between(2800, 4480), "MB"};
    }
    case 4:
    case 5: {
      const std::string artist(g.Pick(kArtists));
      if (g.Between(0, 1) == 0) {
        return {artist + " - " + std::string(g.Pick(kAlbums)) + " mp3 320k", g.Between(40, 180),
                "MB"};
      }
      return {artist + " 뮤직비디오 모음", g.Between(90, 1200), "MB"};
    }
    case 6:
      return {std::string(g.Pick(kAnime)) + " " + Num(g.Between(1, 400)) + "화 자막",
              g.Between(150, 400), "MB"};
    case 7:
      switch (g.Between(0, 3)) {
        case 0:
          return {"토익 LC 기출 " + Num(g.Between(3, 20)) + "회분 pdf", g.Between(900, 9800), "KB"};
        case 1:
          return {"한글 2007 설치본", g.Between(180, 260), "MB"};
        case 2:
          return {"포토샵 강좌 모음 " + Num(g.Between(10, 60)) + "강", g.Between(400, 2100), "MB"};
        default:
          return {"엑셀 함수 정리.xls", g.Between(120, 880), "KB"};
      }
    default: {
      // These titles hold an "&", which must be escaped when served and shows up in the expected
      // result line.
      const std::string base(g.Pick(kAmpersand));
      return {base + " " + Num(g.Between(1, 12)) + "편", g.Between(60, 900), "MB"};
    }
  }
}

std::string DateOf(int number, int count) {
  using namespace std::chrono;
  // Newer items carry higher numbers: the dates run forward with them.
  const sys_days first = sys_days{year{2008} / March / 1};
  // Spreads the numbers over 400 days: of 600 items, number 1 gets offset 0 (2008-03-01) and
  // number 600 gets 400 (2009-04-05). Upload 610 goes past the end, to offset 406. The product is
  // taken in long long so that a large number does not overflow; `count` must not be zero.
  const int offset = static_cast<int>(static_cast<long long>(number) * 400 / count);
  const year_month_day ymd{first + days{offset}};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buffer;
}

std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    // The bytes of a Korean character in UTF-8 all lie above the ASCII range, so they pass
    // unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

Catalogue::Catalogue(int count) {
  Generator g(kSeed);
  // A negative count would turn into a huge size here; it yields an empty catalogue instead, as
  // the loop does not run.
  items_.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (int number = 1; number <= count; ++number) {
    const Made made = (number % kHitEvery == kHitOffset) ? HitTitle(g) : OtherTitle(g);
    items_.push_back(
        Item{number, made.title, WithThousands(made.size), made.unit, DateOf(number, count)});
  }
  // Their own generator: the items are the same with or without them.
  Generator uploads(kSeed + 1);
  // Uploads are numbered on from the last item, 601 to 610 by default. For an empty catalogue they
  // start at 1, and the date is computed with a count of 1 to avoid dividing by zero.
  const int last = std::max(count, 0);
  for (int i = 1; i <= kUploads; ++i) {
    const Made made = HitTitle(uploads);
    uploads_.push_back(Item{last + i, made.title + " (재업로드)", WithThousands(made.size),
                            made.unit, DateOf(last + i, std::max(last, 1))});
  }
}

std::vector<const Item*> Catalogue::Listing(const std::string& keywordUtf8, int uploads,
                                            int takedowns) const {
  // The pointers lead into this catalogue's own vectors, so they must not outlive it. With 600
  // items, Listing("꽃남", 2, 1) gives uploads 602 and 601, then items 17, 29 and so on, item 5
  // being withdrawn.
  std::vector<const Item*> listed;
  const int shown = std::clamp(uploads, 0, kUploads);
  for (int i = shown - 1; i >= 0; --i) {
    const Item& upload = uploads_[static_cast<std::size_t>(i)];
    if (upload.title.find(keywordUtf8) != std::string::npos) listed.push_back(&upload);
  }
  int withdrawn = 0;
  for (const std::size_t i : SearchIndexes(keywordUtf8)) {
    // Only matches are counted, so the same `takedowns` withdraws different items for different
    // keywords; a number beyond the matches leaves just the uploads.
    if (withdrawn < takedowns) {
      withdrawn++;
      continue;
    }
    listed.push_back(&items_[i]);
  }
  return listed;
}

std::vector<Item> Catalogue::Search(const std::string& keywordUtf8, int uploads) const {
  std::vector<Item> found;
  for (const Item* item : Listing(keywordUtf8, uploads)) found.push_back(*item);
  return found;
}

std::vector<std::size_t> Catalogue::SearchIndexes(const std::string& keywordUtf8) const {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // An empty keyword is found at position 0 of any title, hence matches them all.
    if (items_[i].title.find(keywordUtf8) != std::string::npos) found.push_back(i);
  }
  return found;
}

std::vector<Item> Catalogue::Search(const std::string& keywordUtf8) const {
  std::vector<Item> found;
  for (const std::size_t i : SearchIndexes(keywordUtf8)) found.push_back(items_[i]);
  return found;
}

std::string Catalogue::ExpectedResultLine(const Item& item) {
  std::string size;
  for (const char c : item.sizeText) {
    // A comma ends a cell in the result line, so the separators must go. The title is not stripped
    // and relies on holding none.
    if (c != ',') size.push_back(c);
  }
  // Escaped first, then upper-cased: the other way round, "&" would come out as "&amp;" instead of
  // "&AMP;".
  return std::to_string(item.number) + "," + AsciiUpper(HtmlEscape(item.title)) + "," + size + " " +
         AsciiUpper(item.unit) + "," + item.date + ",";
}

std::string SizeCellHtml(const Item& item) {
  return item.sizeText + "&nbsp;" + item.unit;
}

}  // namespace site
