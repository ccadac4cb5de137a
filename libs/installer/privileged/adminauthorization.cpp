#include "installer/privileged/adminauthorization.h"

namespace Pakmor {

AdminAuthorizationBase::~AdminAuthorizationBase() = default;

bool AdminAuthorizationBase::isAuthorized() const
{
    return m_authorized;
}

void AdminAuthorizationBase::setAuthorized()
{
    m_authorized = true;
}

} // namespace Pakmor
