#pragma once

#include "validator/HomePathScan.h"
#include "validator/IValidator.h"

#include <memory>
#include <string>

namespace Validator {

/// The content validator of install locations and of home directories hard-coded in files.
class Path : public IValidator {
public:
    Path(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger);

    void validate(const std::string &packagePath, const std::string &localFile) override;
    /// Every entry: each one has an install location.
    bool accepts(const std::string &packagePath, const std::string &localFile) override;
    void finish() override;
    /// The scan of the next entry's content made while it was written, which stands for reading
    /// the file again; nullptr has the file read.
    void setWrittenScan(const HomePathScan *scan) { m_writtenScan = scan; }

private:
    void checkLocation();
    bool isOwnLocation(bool allowed) const;
    bool isBadExecutable() const;
    void checkHardcodedPaths();
    bool fileHoldsHomePath() const;

    const HomePathScan *m_writtenScan = nullptr;
};

} // namespace Validator
