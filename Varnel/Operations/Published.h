#pragma once

#include "Operations/ThreadRules.h"

#include <QByteArray>

#include <utility>

// Whoever announces the changes of its published properties.
class PropertyOwner {
public:
    virtual void announce(const QByteArray& name) = 0;

protected:
    ~PropertyOwner() = default;
};

// A property the screens observe. Every write happens on the main thread and is announced,
// also when the value is unchanged.
template <class T> class Published {
public:
    Published(PropertyOwner& owner, const char* name, T initial = T{})
        : m_owner(owner)
        , m_name(name)
        , m_value(std::move(initial))
    {
    }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return m_value; }
    const QByteArray& name() const { return m_name; }

    void set(T value)
    {
        assertOnMainThread();
        m_value = std::move(value);
        m_owner.announce(m_name);
    }

    // Changes the value in place, then announces it.
    template <class Change> void modify(Change&& change)
    {
        assertOnMainThread();
        change(m_value);
        m_owner.announce(m_name);
    }

private:
    PropertyOwner& m_owner;
    const QByteArray m_name;
    T m_value;
};
