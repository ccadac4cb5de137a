// A store for VexoUpdater::Application that keeps its values in memory, so that tests never
// touch the user's settings. Given a map, it writes into that map, which the test can still
// read after the application object deleted the store.
#ifndef KW_TESTS_COMMON_MEMORYCONFIG_H
#define KW_TESTS_COMMON_MEMORYCONFIG_H

#include "updater/records/configurationinterface.h"

#include <QVariantMap>

namespace KwTest {

class MemoryConfig : public VexoUpdater::ConfigurationInterface
{
public:
    explicit MemoryConfig(QVariantMap *values = nullptr)
        : m_values(values ? values : &m_own)
    { }
    QVariant value(const QString &key) const override { return m_values->value(key); }
    void setValue(const QString &key, const QVariant &value) override
    {
        m_values->insert(key, value);
    }

private:
    QVariantMap m_own;
    QVariantMap *m_values;
};

} // namespace KwTest

#endif // KW_TESTS_COMMON_MEMORYCONFIG_H
