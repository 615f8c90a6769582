/*
 * Keeps the registered codecs in a list and, for each id, a count of free instances. Creation by
 * type picks the first listed codec that passes and continues as creation by id, which takes an
 * instance before the module builds the object; releaseCodecId raises the count again. The lock
 * guards the counts, not the list, so codecs are to be registered before the manager is put to
 * use.
 */
#include "frameflow/internal/BaseCodecManager.h"

#include "frameflow/internal/Log.h"

namespace Talvor {
namespace FrameFlow {
namespace Internal {

void BaseCodecManager::addCodec(const VideoCodecDesc &desc)
{
    // Growing the vector can move its entries, so descriptor pointers from findById or
    // firstAvailable must not be kept across this call.
    m_codecs.push_back(desc);
    std::lock_guard<std::mutex> lock(m_lock);
    // emplace leaves an existing entry alone: an id added with 2 instances and then again with 5
    // keeps 2.
    m_instances.emplace(desc.getInfo().id, desc.getInfo().maxInstances);
}

bool BaseCodecManager::acquireCodecId(const std::string &id)
{
    std::unique_lock<std::mutex> lock(m_lock);
    const auto found = m_instances.find(id);
    if (found == m_instances.end())
        return false;
    const std::int32_t count = found->second;
    // The message is written with the lock released, so slow logging does not hold up other
    // threads. The iterator stays valid because map insertions do not disturb it and no entry is
    // erased.
    lock.unlock();
    FRAMEFLOW_LOG(LogLevel::Debug) << "acquire " << id << " of " << count << std::endl;
    lock.lock();
    // The count has to be read again, as it may have changed during logging. If two threads both
    // logged a count of 1, the first takes it to 0 and the second gets false.
    if (found->second <= 0)
        return false;
    --found->second;
    return true;
}

void BaseCodecManager::releaseCodecId(const std::string &id)
{
    std::unique_lock<std::mutex> lock(m_lock);
    const auto found = m_instances.find(id);
    if (found == m_instances.end())
        return;
    const std::int32_t count = found->second;
    lock.unlock();
    FRAMEFLOW_LOG(LogLevel::Debug) << "release " << id << " of " << count << std::endl;
    lock.lock();
    // Nothing caps the count at maxInstances, so each release must match one successful acquire.
    // The logged number is the count before this increment.
    ++found->second;
}

bool BaseCodecManager::isCodecIdAvailable(const std::string &id) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_instances.find(id);
    // This is a snapshot that reserves nothing; only acquireCodecId takes an instance.
    return found != m_instances.end() && found->second > 0;
}

bool BaseCodecManager::codecPasses(const VideoCodecInfo &info, bool encoder, CodecType type, bool hardwareOnly) const
{
    // The availability test comes last, so the lock is taken only for codecs that match otherwise.
    // The mutex is not recursive, so callers must not already hold it.
    return info.encoder == encoder && info.codecType == type && (info.hardware || !hardwareOnly) &&
           isCodecIdAvailable(info.id);
}

const VideoCodecDesc *BaseCodecManager::firstAvailable(bool encoder, CodecType type, bool hardwareOnly) const
{
    // Registration order is the order of preference, and a codec with no free instance is passed
    // over for the next match.
    for (const auto &desc : m_codecs) {
        if (codecPasses(desc.getInfo(), encoder, type, hardwareOnly))
            return &desc;
    }
    return nullptr;
}

const VideoCodecDesc *BaseCodecManager::findById(const std::string &id) const
{
    for (const auto &desc : m_codecs) {
        if (desc.getInfo().id == id)
            return &desc;
    }
    return nullptr;
}

bool BaseCodecManager::videoEncoderAvailable(CodecType type, bool hardwareOnly)
{
    return firstAvailable(true, type, hardwareOnly) != nullptr;
}

bool BaseCodecManager::videoDecoderAvailable(CodecType type, bool hardwareOnly)
{
    return firstAvailable(false, type, hardwareOnly) != nullptr;
}

std::shared_ptr<VideoEncoder> BaseCodecManager::createVideoEncoder(CodecType type, bool hardwareOnly)
{
    const VideoCodecDesc *desc = firstAvailable(true, type, hardwareOnly);
    return desc ? createVideoEncoderById(desc->getInfo().id) : nullptr;
}

std::shared_ptr<VideoDecoder> BaseCodecManager::createVideoDecoder(CodecType type, bool hardwareOnly)
{
    const VideoCodecDesc *desc = firstAvailable(false, type, hardwareOnly);
    return desc ? createVideoDecoderById(desc->getInfo().id) : nullptr;
}

std::vector<VideoCodecInfo> BaseCodecManager::listCodecs() const
{
    std::vector<VideoCodecInfo> infos;
    for (const auto &desc : m_codecs)
        infos.push_back(desc.getInfo());
    return infos;
}

const VideoCodecDesc *BaseCodecManager::acquireById(const std::string &id)
{
    const VideoCodecDesc *desc = findById(id);
    if (!desc)
        return nullptr;
    // An unknown id has already returned null silently; only an exhausted codec is logged as an
    // error.
    if (!acquireCodecId(id)) {
        FRAMEFLOW_LOG(LogLevel::Error) << "codec " << id << " is not available" << std::endl;
        return nullptr;
    }
    return desc;
}

std::shared_ptr<VideoEncoder> BaseCodecManager::createVideoEncoderById(const std::string &id)
{
    const VideoCodecDesc *desc = acquireById(id);
    // The object gets this manager so that it can give its instance back when it ends, which means
    // the manager must outlive it.
    return desc ? createVideoEncoderInternal(this, *desc) : nullptr;
}

std::shared_ptr<VideoDecoder> BaseCodecManager::createVideoDecoderById(const std::string &id)
{
    const VideoCodecDesc *desc = acquireById(id);
    return desc ? createVideoDecoderInternal(this, *desc) : nullptr;
}

std::shared_ptr<VideoCodecExtendedInfo> BaseCodecManager::getVideoCodecExtendedInfo(const std::string &id)
{
    // The by-id encoder creator takes a decoder's id as well; the object returns its instance here.
    const auto codec = createVideoEncoderById(id);
    // Null also comes back for a known codec whose instances are all in use.
    return codec ? codec->getExtendedInfo() : nullptr;
}

template <typename Codec, typename Metadata>
bool BaseCodecManager::codecSupports(const std::string &id, const Metadata &metadata, bool hardwareOnly, bool encoder,
                                     std::shared_ptr<Codec> (BaseCodecManager::*create)(const std::string &))
{
    if (!id.empty()) {
        // Once the named codec can be created, its answer is final, even when it is false. An id
        // that is unknown or exhausted falls through to the search of the whole list.
        if (const auto codec = (this->*create)(id))
            return (codec->getInfo().hardware || !hardwareOnly) && codec->supports(metadata);
    }
    for (const auto &desc : m_codecs) {
        const VideoCodecInfo &info = desc.getInfo();
        if (info.encoder != encoder || (hardwareOnly && !info.hardware))
            continue;
        // Each trial occupies a real instance until the end of its loop pass, so a codec that is
        // fully in use cannot count as supporting the metadata.
        const auto codec = (this->*create)(info.id);
        if (codec && codec->supports(metadata))
            return true;
    }
    return false;
}

bool BaseCodecManager::videoEncoderSupports(const std::string &id, const VideoEncoderMetadata &metadata,
                                            bool hardwareOnly)
{
    // The flag limits the list search to encoders, and the creator's return type tells the
    // template which codec class to use.
    return codecSupports(id, metadata, hardwareOnly, true, &BaseCodecManager::createVideoEncoderById);
}

bool BaseCodecManager::videoDecoderSupports(const std::string &id, const VideoDecoderMetadata &metadata,
                                            bool hardwareOnly)
{
    return codecSupports(id, metadata, hardwareOnly, false, &BaseCodecManager::createVideoDecoderById);
}

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor
