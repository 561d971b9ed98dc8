// The page snapshot: the browser area as displayed, as a JPEG named after the
// UTC time (with "_2", "_3" ... for later pictures of the same second), in a
// folder named after the keyword.
#include "harvest/SnapshotFile.h"
#include "form/Tmain.h"
#include "util/UtcClock.h"

void TForm1::SaveScreenShot() {
  const std::filesystem::path folder = SnapshotFolder(snapshots_.root, Edit3.Text());
  // A failed capture is not an error of its own: the picture is written all
  // the same, blank, at the area's size.
  browser::RgbImage image;
  if (std::optional<browser::RgbImage> captured = WebBrowser.CapturePixels()) {
    image = std::move(*captured);
  } else {
    image.width = WebBrowser.Width();
    image.height = WebBrowser.Height();
    image.pixels.assign(static_cast<size_t>(image.width) * image.height * 3, 0xFF);
  }
  const std::tm now = snapshots_.utcNow ? snapshots_.utcNow() : util::UtcNow();
  // The name may have taken a "_2" suffix: count and report the file written.
  const std::filesystem::path written = SaveJpeg(folder, SnapshotFileName(now), image);
  stats_.snapshots++;
  if (OnSnapshotSaved) OnSnapshotSaved(written, now);
}
