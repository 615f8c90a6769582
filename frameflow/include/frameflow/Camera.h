#pragma once

#include "frameflow/GraphicBuffer.h"
#include "frameflow/Types.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Talvor {
namespace FrameFlow {

/// Receives a camera's pictures, on the camera's own thread.
class CameraListener {
public:
    virtual ~CameraListener() = default;
    /// The caller hands over a reference of its own; the buffer may be kept.
    virtual void onCameraFrame(std::shared_ptr<GraphicBuffer> buffer) = 0;
};

/// One camera opened from a camera manager.
class Camera {
public:
    virtual ~Camera() = default;

    virtual bool getInfo(CameraInfo &info) = 0;
    virtual std::vector<PixelFormat> getSupportedPixelFormats() = 0;
    virtual bool startCapture(const CameraCapability &capability, PixelFormat format) = 0;
    virtual bool stopCapture() = 0;
    virtual bool captureStarted() const = 0;
    virtual std::string getParameterRange(CameraParameter parameter) = 0;
    virtual std::string getParameter(CameraParameter parameter) = 0;
    virtual bool setParameter(CameraParameter parameter, const std::string &value) = 0;
    /// Once this returns, the previous listener gets no further call.
    virtual void setListener(CameraListener *newListener)
    {
        std::lock_guard<std::recursive_mutex> lock(listenerLock);
        listener = newListener;
    }
    virtual std::vector<PixelFormatDescription> getSupportedFormats() = 0;
    virtual bool isFormatSupported(const PixelFormatDescription &format) = 0;
    virtual bool isFormatSupported(PixelFormat format) = 0;
    virtual bool queryCapabilityRanges(PixelFormat format, CameraCapabilityRanges &ranges) = 0;
    virtual bool findClosestCapability(PixelFormat format, const CameraCapabilityEx &wanted, CameraCapabilityEx &result,
                                       CameraCapabilityPriority priority) = 0;
    virtual bool startCapture(const CameraCapabilityEx &capability, PixelFormat format) = 0;
    virtual bool queryCapabilities(std::vector<CameraCapability> &capabilities) = 0;

protected:
    /// Not owned; every call to it happens with `listenerLock` held.
    CameraListener *listener = nullptr;
    std::recursive_mutex listenerLock;
};

/// Declared for camera managers' own events; no module calls it yet.
class CameraManagerListener {
public:
    virtual ~CameraManagerListener() = default;
};

/// The cameras of one module.
class CameraManager {
public:
    virtual ~CameraManager() = default;

    virtual bool init() = 0;
    virtual int getNumberOfCameras() = 0;
    virtual bool getCameraInfo(unsigned index, CameraInfo &info) = 0;
    virtual bool queryCapabilities(const std::string &cameraId, std::vector<CameraCapability> &capabilities) = 0;
    virtual std::shared_ptr<Camera> openCamera(const std::string &cameraId) = 0;
    virtual std::vector<PixelFormatDescription> getSupportedFormats(const std::string &cameraId) = 0;
    virtual bool queryCapabilityRanges(const std::string &cameraId, PixelFormat format,
                                       CameraCapabilityRanges &ranges) = 0;
    virtual bool findClosestCapability(const std::string &cameraId, PixelFormat format,
                                       const CameraCapabilityEx &wanted, CameraCapabilityEx &result,
                                       CameraCapabilityPriority priority) = 0;
    virtual void setListener(CameraManagerListener *newListener)
    {
        std::lock_guard<std::recursive_mutex> lock(listenerLock);
        listener = newListener;
    }

protected:
    CameraManagerListener *listener = nullptr;
    std::recursive_mutex listenerLock;
};

} // namespace FrameFlow
} // namespace Talvor
