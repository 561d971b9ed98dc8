// The page snapshot: the browser area as displayed, as a JPEG named after the
// UTC time (with "_2", "_3" ... for later pictures of the same second), in a
// folder named after the keyword.
#include "form/Tmain.h"
#include "harvest/SnapshotFile.h"
#include "util/UtcClock.h"

void TForm1::SaveScreenShot() {
  const std::filesystem::path folder = SnapshotFolder(snapshots_.root, Edit3.Text());
  std::optional<browser::RgbImage> captured = WebBrowser.CapturePixels();
  browser::RgbImage image;
  if (captured) {
    image = std::move(*captured);
  } else {
    // A failed capture is not an error of its own: the picture is written all
    // the same, blank, at the area's size, but it is never the table's.
    stats_.capturesFailed++;
    if (OnSnapshotFailed) OnSnapshotFailed("the browser gave no picture of the page");
    image.width = WebBrowser.Width();
    image.height = WebBrowser.Height();
    image.pixels.assign(static_cast<size_t>(image.width) * image.height * 3, 0xFF);
  }
  const std::tm now = snapshots_.utcNow ? snapshots_.utcNow() : util::UtcNow();
  // The name may have taken a "_2" suffix: count and report the file written.
  const std::filesystem::path written = SaveJpeg(folder, SnapshotFileName(now), image);
  if (!captured) return;
  stats_.snapshots++;
  if (OnSnapshotSaved) OnSnapshotSaved(written, now);
}
