/*
 * Writes the whole report to a stream, from the page's top to the boxes of whole pictures at its
 * end. WriteReport cuts the page template in three and calls WriteKeyword for each keyword between
 * the first two pieces. WriteKeyword reads the keyword's rows once for headings and counts, then
 * again to pass them through a KeywordTable, which groups them by page. One PictureShelf is shared
 * by all the tables, so thumbnails are not repeated, the budget covers the whole report, and the
 * boxes gathered on the way are written after the last keyword.
 */
#include "report/HtmlReport.h"

#include <cstdio>
#include <map>
#include <ostream>
#include <tuple>
#include <vector>

#include "browser/cdp/Base64.h"
#include "report/Columns.h"
#include "report/Html.h"
#include "report/Pictures.h"
#include "report/ReportFiles.h"
#include "util/Sha256.h"

namespace report {
namespace {

Html Number(long long n) {
  return Html::Text(std::to_string(n));
}

Html Duration(double seconds) {
  char text[48];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else {
    // Rounding comes before the split into minutes and seconds, so 119.7 becomes 120 and shows as
    // "2 min 0 s", not "1 min 60 s".
    const long long whole = static_cast<long long>(seconds + 0.5);
    std::snprintf(text, sizeof text, "%lld min %lld s", whole / 60, whole % 60);
  }
  return Html::Text(text);
}

std::string RunOutcome(const archive::RunRecord& run) {
  if (run.outcome.empty()) return "never ended (killed?)";
  // The test is for the presence of an exit code, not its value, so an exit code of 0 is shown
  // too.
  return run.outcome + (run.exitCode ? " (exit " + std::to_string(*run.exitCode) + ")" : "");
}

// The runs' rows are joined first and go into the summary template as one value. The totals come
// ready in `data` and are not added up here.
Html Summary(const archive::ReportData& data) {
  Html runs;
  for (const archive::RunRecord& run : data.runs) {
    const archive::Figures& f = run.figures;
    runs += Fill(files::run, {{"run", Number(run.id)},
                              {"site", Html::Isolated(run.site)},
                              {"started", Html::Text(run.started)},
                              {"ended", Html::Text(run.ended)},
                              {"time", Duration(run.seconds)},
                              {"outcome", Html::Text(RunOutcome(run))},
                              {"keywords", Number(f.keywords)},
                              {"pages", Number(f.pages)},
                              {"rows", Number(f.rows)},
                              {"newRows", Number(f.newRows)},
                              {"failures", Number(f.failures)},
                              {"retries", Number(f.retries)},
                              {"newLogins", Number(f.newLogins)},
                              {"version", Html::Text(run.version)}});
  }
  const archive::Figures& t = data.total;
  return Fill(files::summary, {{"newRows", Number(t.newRows)},
                               {"rows", Number(t.rows)},
                               {"pages", Number(t.pages)},
                               {"keywords", Number(t.keywords)},
                               {"failures", Number(t.failures)},
                               {"retries", Number(t.retries)},
                               {"newLogins", Number(t.newLogins)},
                               {"time", Duration(data.seconds)},
                               {"runs", runs}});
}

// What is wrong with a picture's file, after its name.
Html Warning(const std::filesystem::path& file, const std::string& why) {
  return Fill("<p class=\"warning\">the picture {{file}} {{why}}</p>",
              {{"file", Html::Isolated(file.string())}, {"why", Html::Text(why)}});
}

// The pictures the rows show. Each is read and its thumbnail embedded once,
// with the first rows of its page; its whole bytes go in a box at the end of
// the page when its rows are new and the budget allows, held until then
// (no more than the budget).
class PictureShelf {
 public:
  explicit PictureShelf(std::size_t budget) : budget_(budget) {}

  // Either part may be empty: a file that cannot be shown has only a warning, an intact one only a
  // picture, and a changed one has both.
  struct Shown {
    Html picture;  // the thumbnail, or a reference to where it is
    Html warning;
  };

  // `whole`: the rows are new or gone, the ones a reader looks at closely.
  Shown Show(const archive::ReportPicture& p, bool whole, const std::string& group) {
    const auto known = seen_.find(p.id);
    if (known != seen_.end()) {
      // Its thumbnail is with the rows of the page met first (the new ones).
      return {Fill("<p><a href=\"#{{group}}\">its picture is above, with this page's first "
                   "rows</a></p>",
                   {{"group", Html::Text(known->second)}}),
              {}};
    }
    // Noted before the file is read, so a picture that fails is not read again for a later group.
    // The shelf lasts for the whole report, so the group linked to may belong to an earlier
    // keyword.
    seen_.emplace(p.id, group);
    EmbeddedPicture picture = EmbedPicture(p.record);
    const std::filesystem::path& file = p.record.file;
    Html warning = picture.why.empty() ? Html() : Warning(file, picture.why);
    // Missing and unreadable files stop here. A changed file still has a thumbnail and goes on,
    // carrying its warning along.
    if (picture.thumbnail.empty()) return {{}, warning};
    Html image = Fill(files::thumb,
                      {{"thumbnail", Html::Text(picture.thumbnail)},
                       {"width", Number(picture.thumbWidth)},
                       {"height", Number(picture.thumbHeight)},
                       {"alt", Html::Text("picture of " + p.record.file.filename().string())}});
    if (!whole) return {image, warning};
    // The budget is compared with the files' own bytes, not their longer base64 text. With 15 MB
    // of 16 used, a picture of 2 MB is left out, yet a later one of 1 MB still fits, because
    // reaching the budget exactly is allowed.
    if (used_ + picture.bytes.size() > budget_) {
      warning += Warning(file, "is not in this report whole: it holds " +
                                   std::to_string(budget_ >> 20) + " MB of whole pictures already");
      return {image, warning};
    }
    used_ += picture.bytes.size();
    // The box's id and the thumbnail's link below must both use this anchor. It is unique because
    // a picture gets past the check of `seen_` once only.
    const std::string anchor = "picture-" + std::to_string(p.id);
    // The box is kept here rather than returned, since it belongs at the end of the page. Its
    // "back" value is the group's anchor, so that the box can lead to the rows it came from.
    boxes_ += Fill(files::picture,
                   {{"id", Html::Text(anchor)},
                    {"back", Html::Text(group)},
                    {"full", Html::Text(DataAddress(picture.bytes))},
                    {"width", Number(picture.width)},
                    {"height", Number(picture.height)},
                    {"alt", Html::Text(p.record.file.filename().string())},
                    {"caption", Fill("{{file}} \xE2\x80\x94 taken {{taken}} \xE2\x80\x94 SHA-256 "
                                     "{{sha}}",
                                     {{"file", Html::Isolated(p.record.file.string())},
                                      {"taken", Html::Text(p.record.takenUtc)},
                                      {"sha", Html::Text(p.record.sha256)}})}});
    return {Fill("<a class=\"open\" href=\"#{{target}}\" title=\"open the whole picture\">"
                 "{{image}}</a>",
                 {{"target", Html::Text(anchor)}, {"image", image}}),
            warning};
  }

  // The boxes of the whole pictures, each shown when its thumbnail is clicked.
  [[nodiscard]] const Html& Boxes() const { return boxes_; }

 private:
  const std::size_t budget_;
  // Bytes of the whole pictures put in boxes so far; thumbnails are not counted.
  std::size_t used_ = 0;
  std::map<std::int64_t, std::string> seen_;  // picture → the page group it is shown in
  Html boxes_;
};

std::string KeywordOutcome(const archive::KeywordRecord& k) {
  if (k.outcome.empty()) return "not searched to its end";
  if (k.outcome == "done") return "searched to its end";
  return k.outcome;
}

// The rows of one keyword, a page (of a run, a table) at a time, each page
// beside its picture; the rows seen before folded after the new ones.
class KeywordTable {
 public:
  KeywordTable(std::ostream& out, const archive::ReportData& data, int index,
               const std::vector<std::string>& headings, std::size_t seen, PictureShelf& shelf)
      : out_(out),
        severalRuns_(data.runs.size() > 1),
        prefix_("k" + std::to_string(index) + "-page-"),
        columns_(headings.size()),
        seen_(seen),
        shelf_(shelf) {
    // The heading cells are made once and repeated at the top of each group, as each group has a
    // table head of its own.
    for (const std::string& heading : headings) {
      heads_ += Fill("<th title=\"{{why}}\">{{heading}}</th>",
                     {{"heading", Html::Text(heading)},
                      {"why", Html::Text("what every value of the column is: the site's header "
                                         "row is not in the archive")}});
    }
  }

  // Writes one row, first opening a new group when the row's key differs from that of the row
  // before. Only neighbours are compared, so rows of one page must come together. New and gone
  // rows must come before the seen ones: once the fold is open it stays open until End, and a
  // later new row would be hidden in it.
  void Row(const archive::ReportRow& row) {
    const bool shown = row.isNew || row.isGone;
    // Being new or gone is part of the key, so a page with two new rows and one seen row makes two
    // groups: one above the fold with the picture, one inside it with a link to the first. A
    // picture id of 0 stands for no picture.
    const auto key =
        std::make_tuple(row.run, row.page, row.table,
                        row.picture ? row.picture->id : std::int64_t{0}, row.isNew, row.isGone);
    // `open_` is tested as well because `key_` holds no row's key before the first group.
    if (!open_ || key != key_) {
      // The open group is closed before the fold begins, or the fold's markup would be nested in
      // that group's table.
      if (open_) EndGroup();
      if (!shown && !folding_) {
        folding_ = true;
        const auto [before, after] = CutAt(files::fold, "groups");
        // The count stands in the fold's opening part, before the rows it counts are written, so
        // it has to be known when the table is constructed.
        out_ << Fill(before, {{"count", Number(static_cast<long long>(seen_))}}).markup();
        foldEnd_ = after;
      }
      BeginGroup(row);
      key_ = key;
    }
    Html cells;
    for (std::size_t i = 0; i < columns_; ++i) {
      // A row with fewer cells than the table has columns is filled up with empty ones, so that
      // the columns stay aligned.
      cells += Fill("<td>{{cell}}</td>",
                    {{"cell", i < row.cells.size() ? Html::Isolated(row.cells[i]) : Html()}});
    }
    Html mark;
    if (row.isNew) mark = Fill("<span class=\"new-mark\">new</span>", {});
    if (row.isGone) mark = Fill("<span class=\"gone-mark\">gone</span>", {});
    // Gone takes precedence over new, both here and in the mark above, where the later assignment
    // replaces the earlier one.
    out_ << Fill(files::row, {{"class", Html::Text(row.isGone  ? "gone"
                                                   : row.isNew ? "new"
                                                               : "seen")},
                              {"mark", mark},
                              {"cells", cells}})
                .markup();
  }

  // Must be called after the last row. The group is closed before the fold that may contain it; a
  // table that got no rows writes nothing.
  void End() {
    if (open_) EndGroup();
    if (folding_) out_ << Fill(foldEnd_, {}).markup();
  }

 private:
  void BeginGroup(const archive::ReportRow& row) {
    // Groups are numbered from 1 within a keyword, and the prefix holds the keyword's index, as in
    // "k2-page-1". Links from other keywords' tables therefore find one place only.
    const std::string anchor = prefix_ + std::to_string(++groups_);
    std::string page = std::to_string(row.page);
    if (severalRuns_) page += " (run " + std::to_string(row.run) + ")";
    PictureShelf::Shown shown{Html::Text("no picture"), {}};
    // Replaces the "no picture" text altogether: for a file that cannot be shown, the picture part
    // is empty and the warning alone explains why.
    if (row.picture) shown = shelf_.Show(*row.picture, row.isNew || row.isGone, anchor);
    const archive::PictureRecord* record = row.picture ? &row.picture->record : nullptr;
    const auto [before, after] = CutAt(files::group, "rows");
    out_ << Fill(before, {{"anchor", Html::Text(anchor)},
                          {"picture", shown.picture},
                          {"page", Html::Text(page)},
                          {"table", Number(row.table)},
                          {"taken", record ? Fill("<p class=\"taken\">taken {{t}} UTC</p>",
                                                  {{"t", Html::Text(record->takenUtc)}})
                                           : Html()},
                          {"pageUrl", Html::Isolated(row.pageUrl)},
                          {"sha256", record ? Fill("<p class=\"sha\">SHA-256 {{s}}</p>",
                                                   {{"s", Html::Text(record->sha256)}})
                                            : Html()},
                          {"warning", shown.warning},
                          {"heads", heads_}})
                .markup();
    // The template's remainder is kept for EndGroup, since the rows are written in between.
    groupEnd_ = after;
    open_ = true;
  }

  void EndGroup() {
    out_ << Fill(groupEnd_, {}).markup();
    open_ = false;
  }

  std::ostream& out_;
  const bool severalRuns_;
  const std::string prefix_;
  const std::size_t columns_;
  const std::size_t seen_;
  PictureShelf& shelf_;
  Html heads_;
  bool open_ = false;
  bool folding_ = false;
  int groups_ = 0;
  std::tuple<std::int64_t, int, int, std::int64_t, bool, bool> key_;
  // Views of the templates' closing parts, valid as long as the template text they point into.
  std::string_view groupEnd_;
  std::string_view foldEnd_;
};

// How many rows are gone since the search compared with, or why that cannot
// be told.
Html GoneFigure(const archive::GoneRecord& gone) {
  if (!gone.known && gone.why.empty()) return {};  // nothing was asked of the archive
  if (!gone.known) {
    return Fill(", gone rows not known: {{why}}", {{"why", Html::Text(gone.why)}});
  }
  // A run number of 0 means there was no earlier complete search to compare with, which is told
  // apart from a comparison that found 0 rows gone.
  if (gone.sinceRun == 0) return Fill(", none gone (no search of it before went to its end)", {});
  return Fill(
      ", <strong class=\"gone-count\">{{n}} gone since run #{{run}}</strong>",
      {{"n", Number(static_cast<long long>(gone.rows.size()))}, {"run", Number(gone.sinceRun)}});
}

void WriteKeyword(std::ostream& out, const archive::ReportData& data,
                  const archive::KeywordRecord& k, int index, const RowSource& rows,
                  PictureShelf& shelf) {
  // A first reading for what the table's top says: its headings, and how
  // many rows are folded.
  Columns columns;
  std::size_t seen = 0;
  // Gone rows share the table's columns, so their cells count towards the headings too. They are
  // not added to `seen`, as they are written above the fold.
  for (const archive::ReportRow& row : k.gone.rows) columns.Add(row.cells);
  rows(k, [&](const archive::ReportRow& row) {
    columns.Add(row.cells);
    if (!row.isNew) ++seen;
  });
  const archive::Figures& f = k.figures;
  const auto [before, after] = CutAt(files::keyword, "rows");
  // One list fills both halves of the template. Each half takes the names it holds, and Fill
  // ignores the others.
  const std::initializer_list<std::pair<std::string_view, Html>> values = {
      {"anchor", Html::Text("keyword-" + std::to_string(index))},
      {"keyword", Html::Isolated(k.keyword)},
      {"pages", Number(f.pages)},
      {"rowCount", Number(f.rows)},
      {"newRows", Number(f.newRows)},
      {"gone", GoneFigure(k.gone)},
      {"snapshots", Number(f.snapshots)},
      {"outcome", Html::Text(KeywordOutcome(k))},
      {"message", k.message.empty() ? Html()
                                    : Fill("<p class=\"message\">{{m}}</p>",
                                           {{"m", Html::Isolated(k.message)}})}};
  out << Fill(before, values).markup();
  KeywordTable table(out, data, index, columns.Headings(), seen, shelf);
  // The rows gone first, beside the new ones.
  for (const archive::ReportRow& row : k.gone.rows) table.Row(row);
  // This second reading must give the same rows as the first, or the headings and the folded count
  // would not fit what is written.
  rows(k, [&](const archive::ReportRow& row) { table.Row(row); });
  table.End();
  out << Fill(after, values).markup();
}

std::string Title(const archive::ReportData& data) {
  std::string title = "harvester: ";
  if (data.runs.size() == 1) {
    title += "run " + std::to_string(data.runs.front().id);
  } else {
    title += "runs " + std::to_string(data.runs.front().id) + " to " +
             std::to_string(data.runs.back().id);
  }
  if (!data.runs.empty()) title += " on " + data.runs.front().site;
  return title;
}

}  // namespace

std::string ContentSecurityPolicy(const std::string& style) {
  // The hash is taken over the exact style text, so the page must hold that text unchanged between
  // its style tags, without even an added space. `base-uri` and `form-action` are named because
  // `default-src` does not cover them.
  return "default-src 'none'; img-src data:; style-src 'sha256-" +
         browser::cdp::EncodeBase64(util::Sha256(style)) + "'; base-uri 'none'; form-action 'none'";
}

void WriteReport(const archive::ReportData& data, const RowSource& rows, const std::string& madeUtc,
                 std::ostream& out, std::size_t wholePicturesBudget) {
  const std::string style(files::style);
  const std::string title = Title(data);
  Html heading = Html::Text(title);
  if (!data.runs.empty()) {
    // The heading isolates the site's name in an element, which the plain title cannot hold.
    // Cutting at the first " on " is right even if the site's name contains those characters,
    // since nothing before the name does.
    heading =
        Fill("{{what}} on {{site}}", {{"what", Html::Text(title.substr(0, title.find(" on ")))},
                                      {"site", Html::Isolated(data.runs.front().site)}});
  }
  // The style goes through Fill, not Text: escaping could change its characters, and it would no
  // longer match the hash in the policy. It must hold no "{{name}}", for which Fill would throw.
  const std::initializer_list<std::pair<std::string_view, Html>> values = {
      {"policy", Html::Text(ContentSecurityPolicy(style))},
      {"title", Html::Text(title)},
      {"heading", heading},
      {"style", Fill(style, {})},
      {"made", Fill("made {{when}} from the archive {{file}}",
                    {{"when", Html::Text(madeUtc)}, {"file", Html::Isolated(data.archive)}})},
      {"summary", Summary(data)}};
  const auto [top, rest] = CutAt(files::page, "keywords");
  // The second cut is made in what follows the first, so "pictures" must come after "keywords" in
  // the page template.
  const auto [middle, end] = CutAt(rest, "pictures");
  out << Fill(top, values).markup();
  PictureShelf shelf(wholePicturesBudget);
  int index = 0;
  for (const archive::KeywordRecord& k : data.keywords)
    WriteKeyword(out, data, k, ++index, rows, shelf);
  out << Fill(middle, values).markup();
  // The boxes are complete only now, after the last keyword has shown its pictures.
  out << shelf.Boxes().markup();
  out << Fill(end, values).markup();
}

}  // namespace report
