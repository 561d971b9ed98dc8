// The file side of the page snapshot: where a picture goes, what it is
// called, and how it is written. The capture of the pixels is the browser's.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "browser/WebBrowser.h"
#include "util/Text.h"

// "yyyymmddhhnnss.jpg" from a broken-down UTC time.
std::string SnapshotFileName(const std::tm& utc);

// root/<keyword> for a keyword whose trimmed text is not empty, root/Temp
// otherwise. The keyword is used as typed (spaces around it stay), converted
// from the code page to UTF-8 for the file system.
//
// The keyword is one folder name, never a path: a keyword holding "/", "\"
// or a NUL, or equal to "." or "..", gives root/<keyword>/ with a trailing
// separator, which SaveJpeg refuses before touching the file system. So such
// a keyword fails the save with the file-creation error and nothing is
// created anywhere.
std::filesystem::path SnapshotFolder(const std::filesystem::path& root,
                                     const text::AnsiString& keyword);

// Writes `image` as folder/fileName: JFIF, baseline, quality 90 with
// baseline-compatible tables, floating-point DCT, libjpeg's defaults for RGB
// otherwise. Creates `folder` first when it is missing (one level only; a
// failure there shows at the file).
//
// No file is ever replaced: when something already has that name (a picture
// taken earlier in the same second, one from an earlier run, a folder, a
// link), the picture takes the first free name of fileName with "_2", "_3"
// ... before its extension ("20090404003005_2.jpg"). The picture is written
// under a temporary name in the folder and given its final name only if that
// name is free at that very moment, so a half-written picture never stands
// under a final name, and two writers (in this process or another) racing for
// one name each end with a name of their own. Returns the path written.
//
// Throws HarvesterError("Cannot create file <folder/fileName>") when the file
// cannot be created (also for a folder that is not one plain name, see
// SnapshotFolder), and the same text followed by ": <reason>" when writing,
// encoding or naming fails; nothing is left behind then. Messages are
// code-page text.
std::filesystem::path SaveJpeg(const std::filesystem::path& folder, const std::string& fileName,
                               const browser::RgbImage& image);

// `image` as the bytes of a JPEG file of `quality` (1-100), written as
// SaveJpeg writes its pictures; nothing with `error` set when libjpeg failed.
std::optional<std::string> EncodeJpeg(const browser::RgbImage& image, int quality,
                                      std::string& error);
