/*
 * Gives empty bodies to the two parser callbacks, which QQmlParserStatus declares pure virtual, so
 * the type can be created.
 */
#include "KestraneHomescreenUserAgent/ConnectionAgent.h"

namespace Kestrane::Homescreen::UserAgent {

ConnectionAgent::ConnectionAgent(QObject *parent)
    : QObject(parent)
{
}

void ConnectionAgent::classBegin()
{
}

void ConnectionAgent::componentComplete()
{
}

} // namespace Kestrane::Homescreen::UserAgent
