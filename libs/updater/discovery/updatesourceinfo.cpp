/*
 * Two update sources are equal when their name, title, description and URL all match.
 */
#include "updater/discovery/updatesourceinfo.h"

namespace VexoUpdater {

bool operator==(const UpdateSourceInfo &lhs, const UpdateSourceInfo &rhs)
{
    return lhs.name == rhs.name && lhs.title == rhs.title && lhs.description == rhs.description
        && lhs.url == rhs.url;
}

} // namespace VexoUpdater
