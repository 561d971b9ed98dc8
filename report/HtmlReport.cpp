#include "report/HtmlReport.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "browser/cdp/Base64.h"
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
    const long long whole = static_cast<long long>(seconds + 0.5);
    std::snprintf(text, sizeof text, "%lld min %lld s", whole / 60, whole % 60);
  }
  return Html::Text(text);
}

std::string RunOutcome(const archive::RunRecord& run) {
  if (run.outcome.empty()) return "never ended (killed?)";
  return run.outcome + (run.exitCode ? " (exit " + std::to_string(*run.exitCode) + ")" : "");
}

Html Summary(const archive::ReportData& data) {
  Html runs;
  for (const archive::RunRecord& run : data.runs) {
    const archive::Figures& f = run.figures;
    runs += Fill(files::run, {{"run", Number(run.id)},
                              {"site", Html::Text(run.site)},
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

// The pictures the rows show, each embedded once, with the section a
// picture's close link goes back to.
class PictureShelf {
 public:
  explicit PictureShelf(const archive::ReportData& data) : data_(data) {}

  Html Cell(std::int64_t id, const archive::ReportRow& row, const std::string& section) {
    const EmbeddedPicture& picture = Get(id, section);
    const Html warning = picture.why.empty() ? Html()
                                             : Fill("<span class=\"warning\">{{why}}</span>",
                                                    {{"why", Html::Text(picture.why)}});
    if (picture.thumbnail.empty()) return warning;
    return Fill(files::thumb, {{"target", Html::Text(Anchor(id))},
                               {"thumbnail", Html::Text(picture.thumbnail)},
                               {"width", Number(picture.thumbWidth)},
                               {"height", Number(picture.thumbHeight)},
                               {"alt", Html::Text("picture of table " + std::to_string(row.table) +
                                                  " of page " + std::to_string(row.page))},
                               {"warning", warning}});
  }

  // The whole pictures, each in a box shown when its thumbnail is clicked.
  Html Boxes() const {
    Html boxes;
    for (const auto& [id, picture] : embedded_) {
      if (picture.full.empty()) continue;
      const archive::PictureRecord& record = data_.pictures.at(id).record;
      boxes += Fill(
          files::picture,
          {{"id", Html::Text(Anchor(id))},
           {"back", Html::Text(sections_.at(id))},
           {"full", Html::Text(picture.full)},
           {"width", Number(picture.width)},
           {"height", Number(picture.height)},
           {"alt", Html::Text(record.file.filename().string())},
           {"caption", Html::Text(record.file.string() + " \xE2\x80\x94 taken " + record.takenUtc +
                                  " \xE2\x80\x94 SHA-256 " + record.sha256)}});
    }
    return boxes;
  }

 private:
  static std::string Anchor(std::int64_t id) { return "picture-" + std::to_string(id); }

  const EmbeddedPicture& Get(std::int64_t id, const std::string& section) {
    auto found = embedded_.find(id);
    if (found == embedded_.end()) {
      found = embedded_.emplace(id, EmbedPicture(data_.pictures.at(id).record)).first;
      sections_.emplace(id, section);
    }
    return found->second;
  }

  const archive::ReportData& data_;
  std::map<std::int64_t, EmbeddedPicture> embedded_;
  std::map<std::int64_t, std::string> sections_;
};

std::string KeywordOutcome(const archive::KeywordRecord& k) {
  if (k.outcome.empty()) return "not searched to its end";
  if (k.outcome == "done") return "searched to its end";
  return k.outcome;
}

Html Keyword(const archive::ReportData& data, const archive::KeywordRecord& k, int index,
             PictureShelf& shelf) {
  const std::string anchor = "keyword-" + std::to_string(index);
  std::size_t columns = 0;
  for (const archive::ReportRow& row : k.rows) columns = std::max(columns, row.cells.size());
  Html heads;
  for (std::size_t i = 1; i <= columns; ++i)
    heads += Fill("<th>{{n}}</th>", {{"n", Number(static_cast<long long>(i))}});
  const bool severalRuns = data.runs.size() > 1;
  Html rows;
  for (const archive::ReportRow& row : k.rows) {
    Html cells;
    for (std::size_t i = 0; i < columns; ++i) {
      cells += Fill("<td>{{cell}}</td>",
                    {{"cell", Html::Text(i < row.cells.size() ? row.cells[i] : "")}});
    }
    const archive::PictureRecord* record =
        row.picture ? &data.pictures.at(*row.picture).record : nullptr;
    std::string page = std::to_string(row.page);
    if (severalRuns) page += " (run " + std::to_string(row.run) + ")";
    rows += Fill(files::row,
                 {{"class", Html::Text(row.isNew ? "new" : "seen")},
                  {"mark", row.isNew ? Fill("<span class=\"new-mark\">new</span>", {}) : Html()},
                  {"page", Html::Text(page)},
                  {"cells", cells},
                  {"picture",
                   row.picture ? shelf.Cell(*row.picture, row, anchor) : Html::Text("no picture")},
                  {"taken", Html::Text(record ? record->takenUtc : "")},
                  {"pageUrl", Html::Text(row.pageUrl)},
                  {"sha256", Html::Text(record ? record->sha256 : "")}});
  }
  const archive::Figures& f = k.figures;
  return Fill(files::keyword,
              {{"anchor", Html::Text(anchor)},
               {"keyword", Html::Text(k.keyword)},
               {"pages", Number(f.pages)},
               {"rowCount", Number(f.rows)},
               {"newRows", Number(f.newRows)},
               {"snapshots", Number(f.snapshots)},
               {"outcome", Html::Text(KeywordOutcome(k))},
               {"message", k.message.empty() ? Html()
                                             : Fill("<p class=\"message\">{{m}}</p>",
                                                    {{"m", Html::Text(k.message)}})},
               {"cellHeads", heads},
               {"rows", rows}});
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
  return "default-src 'none'; img-src data:; style-src 'sha256-" +
         browser::cdp::EncodeBase64(util::Sha256(style)) + "'; base-uri 'none'; form-action 'none'";
}

std::string RenderReport(const archive::ReportData& data, const std::string& madeUtc) {
  PictureShelf shelf(data);
  Html keywords;
  int index = 0;
  for (const archive::KeywordRecord& k : data.keywords)
    keywords += Keyword(data, k, ++index, shelf);
  const std::string style(files::style);
  const std::string title = Title(data);
  return Fill(files::page,
              {{"policy", Html::Text(ContentSecurityPolicy(style))},
               {"title", Html::Text(title)},
               {"style", Fill(style, {})},
               {"made", Html::Text("made " + madeUtc + " from the archive " + data.archive)},
               {"summary", Summary(data)},
               {"keywords", keywords},
               {"pictures", shelf.Boxes()}})
      .markup();
}

}  // namespace report
