#pragma once

namespace Kvarda {

/// The UI toolkit's theme: the device's pixel ratio, 1.0 unless set.
class Theme {
public:
    static Theme *instance();

    double pixelRatio() const { return m_pixelRatio; }
    void setPixelRatio(double ratio) { m_pixelRatio = ratio; }

private:
    Theme() = default;

    double m_pixelRatio = 1.0;
};

} // namespace Kvarda
