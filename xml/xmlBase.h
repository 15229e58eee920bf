// Foundation of the XML document layer: status codes, interface and node-kind codes, the
// reference-counted base of every object and the holder of one reference.
#pragma once

#include "common/CriticalSection.h"

namespace vmoXML {

// Status of every operation that reports one.
enum xmlResult : int
{
    xmlOk = 0,          // success
    xmlFalse = 1,       // the thing asked for is absent
    xmlFailed = 2,      // any other failure
    xmlInvalidArg = 3   // an invalid argument, or a value of another type than asked
};

// Codes that queryAs and the holder's conversions use for each interface.
enum xmlInterfaceId : int
{
    xmlIdNode = 0,
    xmlIdElement = 1,
    xmlIdAttribute = 2,
    xmlIdText = 3,
    xmlIdNone = 4,      // answered by no object
    xmlIdCDATASection = 5,
    xmlIdEntityReference = 6,
    xmlIdEntity = 7,
    xmlIdProcessingInstruction = 8,
    xmlIdComment = 9,
    xmlIdDocument = 10,
    xmlIdDocumentType = 11,
    xmlIdDocumentFragment = 12,
    xmlIdNamedNodeMap = 13,
    xmlIdNodeList = 14,
    xmlIdParseError = 15
};

// Node kinds: the platform's DOM node type minus one.
enum xmlNodeType : int
{
    xmlElementNode = 0,
    xmlAttributeNode = 1,
    xmlTextNode = 2,
    xmlCDATASectionNode = 3,
    xmlEntityReferenceNode = 4,
    xmlEntityNode = 5,
    xmlProcessingInstructionNode = 6,
    xmlCommentNode = 7,
    xmlDocumentNode = 8,
    xmlDocumentTypeNode = 9,
    xmlDocumentFragmentNode = 10,
    xmlNotationNode = 11,
    xmlOtherNode = 12
};

// Base of every object of the layer. A new object carries one reference, its creator's.
class ptr_base
{
public:
    virtual ~ptr_base();
    virtual void addRef();
    // Destroys the object when the last reference goes.
    virtual void release();
    // On true *out receives an object of the interface asked for, carrying one reference for
    // the caller; on false *out is left as it was. What *out held before is not released.
    virtual bool queryAs(xmlInterfaceId id, ptr_base** out) = 0;

protected:
    ptr_base();

private:
    ptr_base(const ptr_base&) = delete;
    ptr_base& operator=(const ptr_base&) = delete;

    long m_refs;
    CriticalSection m_lock;  // guards m_refs only
};

// The code of each interface, for the holder's conversions.
template <class T> struct xmlInterfaceOf;

// Holder of one reference to an object of interface T.
template <class T>
class qi_ptr
{
public:
    qi_ptr() : m_p(nullptr) {}
    // Takes over the reference that p carries (an object just made).
    explicit qi_ptr(T* p) : m_p(p) {}
    qi_ptr(const qi_ptr& other) : m_p(other.m_p) { if (m_p) m_p->addRef(); }
    qi_ptr(qi_ptr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    // From a holder of another interface: asks the object's queryAs; empty when it refuses.
    template <class U>
    qi_ptr(const qi_ptr<U>& other) : m_p(nullptr)
    {
        if (other.get()) {
            ptr_base* p = nullptr;
            if (other.get()->queryAs(xmlInterfaceOf<T>::value, &p))
                m_p = static_cast<T*>(p);
        }
    }
    virtual ~qi_ptr() { reset(); }

    qi_ptr& operator=(const qi_ptr& other)
    {
        if (other.m_p) other.m_p->addRef();
        T* old = m_p;
        m_p = other.m_p;
        if (old) old->release();
        return *this;
    }
    qi_ptr& operator=(qi_ptr&& other) noexcept
    {
        if (this != &other) {
            T* old = m_p;
            m_p = other.m_p;
            other.m_p = nullptr;
            if (old) old->release();
        }
        return *this;
    }
    template <class U>
    qi_ptr& operator=(const qi_ptr<U>& other) { return *this = qi_ptr(other); }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    bool isEmpty() const { return m_p == nullptr; }
    explicit operator bool() const { return m_p != nullptr; }

    // The held pointer's address, for a status form's out-parameter; releases what is held.
    T** put() { reset(); return &m_p; }

    T* detach() { T* p = m_p; m_p = nullptr; return p; }
    void reset() { if (m_p) { T* p = m_p; m_p = nullptr; p->release(); } }

private:
    T* m_p;
};

namespace detail {

// Number of objects of the layer alive in the process, for leak checks.
long liveObjectCount();

// How a value form starts its result, hands it to its status form and finishes it.
template <class R> struct valueForm
{
    typedef R* out_type;                       // integers
    static R* out(R& r) { return &r; }
    static void finish(R&) {}
};
template <class T> struct valueForm<qi_ptr<T> >
{
    typedef T** out_type;
    static T** out(qi_ptr<T>& r) { return r.put(); }
    static void finish(qi_ptr<T>&) {}
};

} // namespace detail
} // namespace vmoXML

// Declares the value form of an operation directly followed by its status form, the pure
// virtual operation that the implementation classes provide. The value form starts from an
// empty result, calls the status form through the object's own operation, ignores the status
// and returns the result (a text result is never null).
#define VMOXML_UNPAREN(...) __VA_ARGS__
#define VMOXML_FORMS(R, name)                                                              \
    virtual R name()                                                                       \
    {                                                                                      \
        R result = R();                                                                    \
        this->name(::vmoXML::detail::valueForm<R>::out(result));                           \
        ::vmoXML::detail::valueForm<R>::finish(result);                                    \
        return result;                                                                     \
    }                                                                                      \
    virtual ::vmoXML::xmlResult name(::vmoXML::detail::valueForm<R>::out_type out) = 0;

// The same for an operation with arguments: PARAMS is the parenthesised parameter list,
// ARGS the parenthesised names that the value form passes on.
#define VMOXML_FORMS_ARGS(R, name, PARAMS, ARGS)                                           \
    virtual R name PARAMS                                                                  \
    {                                                                                      \
        R result = R();                                                                    \
        this->name(VMOXML_UNPAREN ARGS, ::vmoXML::detail::valueForm<R>::out(result));      \
        ::vmoXML::detail::valueForm<R>::finish(result);                                    \
        return result;                                                                     \
    }                                                                                      \
    virtual ::vmoXML::xmlResult name(VMOXML_UNPAREN PARAMS,                                \
                                     ::vmoXML::detail::valueForm<R>::out_type out) = 0;
