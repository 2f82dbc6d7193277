#pragma once

// The photos of a book folder: which of its files stage 1 reads, in which order.

#include <filesystem>
#include <string>
#include <vector>

namespace certidoes::transcription {

// Photos of a folder (files with a photo extension, not hidden; no
// subfolders) in natural order. A symbolic link is no photo: it is skipped
// with a diagnostic warning naming it. Fails with the file system's error
// when the folder cannot be listed.
std::vector<std::string> listar_fotos(const std::filesystem::path& pasta);

}  // namespace certidoes::transcription
