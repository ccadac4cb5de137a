// VexoGenericFactory is a registry from an identifier to a function that makes a new object.
// Operations and downloaders are created by name through instances of it. The caller of
// create() owns the new object.
#ifndef KW_UPDATER_COMMON_VEXOGENERICFACTORY_H
#define KW_UPDATER_COMMON_VEXOGENERICFACTORY_H

#include <QHash>

template<typename T, typename Identifier> class VexoGenericFactory
{
public:
    virtual ~VexoGenericFactory() = default;

    // Stores the creation function for P under the identifier, replacing any earlier class
    // registered under the same identifier.
    template<typename P> void registerClass(const Identifier &id)
    {
        m_creators.insert(id, &VexoGenericFactory::template create<P>);
    }

    // A new object of the class registered under the identifier (exact, case-sensitive
    // match), or null when nothing is registered under it.
    T *create(const Identifier &id) const
    {
        const auto it = m_creators.constFind(id);
        if (it == m_creators.constEnd())
            return nullptr;
        return (*it)();
    }

protected:
    VexoGenericFactory() = default;

private:
    // The implicit conversion to T* adjusts the pointer to the T part when P derives from
    // another class first (QObject-based operations).
    template<typename P> static T *create() { return new P(); }

    typedef T *(*FactoryFunction)();
    QHash<Identifier, FactoryFunction> m_creators;
};

#endif // KW_UPDATER_COMMON_VEXOGENERICFACTORY_H
