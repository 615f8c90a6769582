#pragma once

#include <filesystem>

/// One mapping: a package file made visible at a system path, as a symbolic link to the file or as
/// a copy that names the file in an extended attribute.
namespace Core::PKM {

/// Names, on a mapping made as a copy, the package file it was copied from.
inline constexpr const char *MappingTargetAttribute = "user.pkm.mapping.target";

/// Makes the package file visible at the mapping path, replacing only a broken mapping there.
/// Throws FileConflict when the path is taken, Filesystem when the link or copy fails.
void createMapping(const std::filesystem::path &packageFile, const std::filesystem::path &mappingPath, bool copy);

/// The link text of a symbolic link, else the attribute's value. Throws Internal when the path is
/// no mapping.
std::filesystem::path mappingTarget(const std::filesystem::path &path);

/// True when mappingTarget succeeds for the path.
bool isMapping(const std::filesystem::path &path);

/// Where a copy is made and marked before it is renamed to the mapping path, so that the path
/// never holds an unmarked copy; a kill can leave it behind.
std::filesystem::path mappingCopyStaging(const std::filesystem::path &mappingPath);

/// Removes what a kill left of a copy being made for the mapping path.
void removeMappingCopyStaging(const std::filesystem::path &mappingPath);

/// The file a mapping refers to: a relative link text is read from the mapping's own directory.
std::filesystem::path resolvedMappingTarget(const std::filesystem::path &path);

} // namespace Core::PKM
