/*
 * Stores the encoded frame; the default `finish` has nothing to end.
 */
#include "network/Request.h"

Request::Request(QObject *parent, const QByteArray &data)
    : QObject(parent)
    , m_data(data)
{
}

Request::~Request() = default;

bool Request::finish()
{
    return true;
}
