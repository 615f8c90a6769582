#pragma once

#include <BluezQt/Request>
#include <QString>
#include <QVariant>

/// A daemon request of any reply type, completed from an untyped value.
class BluetoothRequestProxy {
public:
    virtual ~BluetoothRequestProxy() = default;
    virtual void accept(const QVariant &replyValue) = 0;
    virtual void reject() = 0;
    virtual void cancel() = 0;
};

/// The typed request behind a BluetoothRequestProxy; the copy shares the pending reply of the
/// request the daemon's callback received.
template <typename T>
class BluetoothRequestProxyImpl final : public BluetoothRequestProxy {
public:
    explicit BluetoothRequestProxyImpl(const BluezQt::Request<T> &request)
        : m_request(request)
    {
    }

    void accept(const QVariant &replyValue) override { m_request.accept(convert(replyValue)); }
    void reject() override { m_request.reject(); }
    void cancel() override { m_request.cancel(); }

private:
    /// The value itself when the variant holds the type, else Qt's conversion, else the type's
    /// empty value: a passkey that is not a number becomes 0.
    static T convert(const QVariant &value)
    {
        if (value.userType() == qMetaTypeId<T>())
            return value.value<T>();
        QVariant converted = value;
        if (!converted.convert(qMetaTypeId<T>()))
            return T();
        return converted.value<T>();
    }

    BluezQt::Request<T> m_request;
};

template <>
class BluetoothRequestProxyImpl<void> final : public BluetoothRequestProxy {
public:
    explicit BluetoothRequestProxyImpl(const BluezQt::Request<> &request)
        : m_request(request)
    {
    }

    void accept(const QVariant &) override { m_request.accept(); }
    void reject() override { m_request.reject(); }
    void cancel() override { m_request.cancel(); }

private:
    BluezQt::Request<> m_request;
};
