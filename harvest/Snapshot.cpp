// The page snapshot: the browser area as displayed, as a JPEG named after the
// UTC time, in a folder named after the keyword.
#include "harvest/SnapshotFile.h"
#include "ui/Tmain.h"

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
  std::tm now{};
  if (snapshots_.utcNow) {
    now = snapshots_.utcNow();
  } else {
    const std::time_t t = std::time(nullptr);
    gmtime_r(&t, &now);
  }
  const std::string fileName = SnapshotFileName(now);
  SaveJpeg(folder, fileName, image);
  stats_.snapshots++;
  if (OnSnapshotSaved) OnSnapshotSaved(folder / fileName);
}
