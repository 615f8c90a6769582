/*
 * Declares the interface that turns a package id into the locations of its directories and files.
 * The lookups for files and resources come in pairs, one taking a version string and the other a
 * UsingPackageDirectory value. A returned path says nothing about whether anything exists there:
 * the RPM migration asks for a versioned directory before the package has been added.
 */
#pragma once

#include "database/UsingPackageDirectory.h"

#include <filesystem>
#include <string>

namespace Core::PKM {

/// Names every path of one package in the package database; computes only, touches nothing.
class IDatabasePathResolver {
public:
    virtual ~IDatabasePathResolver() = default;

    // IDatabase::removePackage deletes this whole directory, so whatever is placed below it goes
    // with the package.
    virtual std::filesystem::path packageBaseDirectory(const std::string &id) const = 0;
    virtual std::filesystem::path packagePrevDirectory(const std::string &id) const = 0;
    virtual std::filesystem::path packageCurrentDirectory(const std::string &id) const = 0;
    virtual std::filesystem::path packageNextDirectory(const std::string &id) const = 0;
    // The version is the full string the database uses; for a package migrated from RPM it
    // includes the release, as in "1.2-3".
    virtual std::filesystem::path packageVersionedDirectory(const std::string &id,
                                                            const std::string &version) const = 0;
    // The type of the second argument picks the overload, so a caller that knows the exact version
    // doesn't depend on which one is current.
    virtual std::filesystem::path packageMappingListFile(const std::string &id,
                                                         UsingPackageDirectory directory) const = 0;
    virtual std::filesystem::path packageMappingListFile(const std::string &id, const std::string &version) const = 0;
    virtual std::filesystem::path packageGeneratedDirListFile(const std::string &id,
                                                              UsingPackageDirectory directory) const = 0;
    virtual std::filesystem::path packageGeneratedDirListFile(const std::string &id,
                                                              const std::string &version) const = 0;
    virtual std::filesystem::path packageTalvorPkgFile(const std::string &id, const std::string &version) const = 0;
    virtual std::filesystem::path packageTalvorPkgFile(const std::string &id,
                                                       UsingPackageDirectory directory) const = 0;
    virtual std::filesystem::path packageTalvorResourcesDirectory(const std::string &id,
                                                                  const std::string &version) const = 0;
    virtual std::filesystem::path packageTalvorResourcesDirectory(const std::string &id,
                                                                  UsingPackageDirectory directory) const = 0;
    virtual std::filesystem::path packageTalvorResourcesSealdFile(const std::string &id,
                                                                  const std::string &version) const = 0;
    virtual std::filesystem::path packageTalvorResourcesSealdFile(const std::string &id,
                                                                  UsingPackageDirectory directory) const = 0;
    virtual std::filesystem::path packageManifestFile(const std::string &id, const std::string &version) const = 0;
    virtual std::filesystem::path packageManifestFile(const std::string &id, UsingPackageDirectory directory) const = 0;
};

} // namespace Core::PKM
