// Internal to the XML layer: the class templates that carry every node operation, written
// once for all node classes. Each operation needs only the inner pointer as an IXMLDOMNode
// (or IXMLDOMCharacterData), so the templates forward to functions shared by all classes.
#pragma once

#include "xml/xmlPlatform.h"

namespace vmoXML {
namespace detail {

// Operations shared by every node class, over the platform node of the object.
namespace nodeOps {

// Wraps the platform's DOM nodes in objects of the layer's own interfaces through a chain of
// templates: xmlNodeImpl carries the node operations, xmlCharacterDataImpl adds those on character
// data and xmlTextImpl adds splitText. A method passes the object's platform pointer, often with a
// pointer to the IXMLDOMNode member to call, to a plain function in nodeOps or charDataOps that
// converts arguments and results. Nodes come back as wrapper objects of their own, so two
// different objects can stand for the same platform node and comparing their addresses does not
// settle identity.
typedef HRESULT(STDMETHODCALLTYPE IXMLDOMNode::*TextGetter)(BSTR*);
// The calling convention is part of each of these pointer types. Without STDMETHODCALLTYPE the
// addresses of the interface methods would not convert to them on 32-bit x86.
typedef HRESULT(STDMETHODCALLTYPE IXMLDOMNode::*NodeGetter)(IXMLDOMNode**);
typedef HRESULT(STDMETHODCALLTYPE IXMLDOMNode::*VariantGetter)(VARIANT*);
// hasChildNodes fits this type too, because it has the same signature as a boolean property
// getter.
typedef HRESULT(STDMETHODCALLTYPE IXMLDOMNode::*BoolGetter)(VARIANT_BOOL*);
typedef HRESULT(STDMETHODCALLTYPE IXMLDOMNode::*TextSetter)(BSTR);
typedef HRESULT(STDMETHODCALLTYPE IXMLDOMNode::*VariantSetter)(VARIANT);

// In these functions p must not be null: it is used for the call without a test.
xmlResult text(IXMLDOMNode* p, TextGetter m, vmo::VMOString& out);
xmlResult node(IXMLDOMNode* p, NodeGetter m, xmlNode** out);
xmlResult variantText(IXMLDOMNode* p, VariantGetter m, vmo::VMOString& out);
xmlResult variantInt(IXMLDOMNode* p, VariantGetter m, long* out);
xmlResult flag(IXMLDOMNode* p, BoolGetter m, bool* out);
xmlResult setText(IXMLDOMNode* p, TextSetter m, const vmo::VMOString& value);
// Takes a bare wide pointer so that both setNodeValue forms, the pointer and the string one, can
// share it.
xmlResult setVariantText(IXMLDOMNode* p, VariantSetter m, const wchar_t* value);
xmlResult setVariantInt(IXMLDOMNode* p, VariantSetter m, long value);

xmlResult attributes(IXMLDOMNode* p, xmlNamedNodeMap** out);
xmlResult childNodes(IXMLDOMNode* p, xmlNodeList** out);
xmlResult nodeType(IXMLDOMNode* p, xmlNodeType* out);
xmlResult ownerDocument(IXMLDOMNode* p, xmlDocument** out);
// This and appendElement take the wrapper instead of the platform node, because they are built
// from its virtual operations such as text, queryAs and appendChild.
xmlResult normalizedText(xmlNode* self, vmo::VMOString& out);
xmlResult appendElement(xmlNode* self, const vmo::VMOString& name, xmlNode** out);
xmlResult appendChild(IXMLDOMNode* p, xmlNode* newChild, xmlNode** out);
xmlResult insertBefore(IXMLDOMNode* p, xmlNode* newChild, xmlNode* refChild, xmlNode** out);
xmlResult removeChild(IXMLDOMNode* p, xmlNode* child, xmlNode** out);
xmlResult replaceChild(IXMLDOMNode* p, xmlNode* newChild, xmlNode* oldChild, xmlNode** out);
xmlResult selectNodes(IXMLDOMNode* p, const vmo::VMOString& expression, xmlNodeList** out);
// The index counts from 0; an index at or past the end of the matches gives xmlFailed.
xmlResult selectNodeAt(IXMLDOMNode* p, const vmo::VMOString& expression, long index, xmlNode** out);
xmlResult selectSingleNode(IXMLDOMNode* p, const vmo::VMOString& expression, xmlNode** out);

} // namespace nodeOps

// queryAs of every class: self answers its own code; for a node (inner not empty) code 0,
// and 3 for a CDATA section, give a new object over the same node and the other node codes
// ask the platform. Lists, maps and parse errors pass no inner node: only their own code.
bool queryObjectAs(ptr_base* self, xmlInterfaceId ownCode, IXMLDOMNode* inner, xmlInterfaceId code,
                 ptr_base** out);

// A new generic node over a platform node, its count 1 for the caller.
xmlNode* wrapNode(IXMLDOMNode* node);

} // namespace detail

// Every operation of xmlNode, for node classes implementing T over the platform interface I.
template <class T, class I>
class xmlNodeImpl : public T
{
public:
    typedef I platform_type;

    // The pointer must not be null, since the operations use it untested. Callers such as
    // queryObjectAs release their own reference afterwards, so the object relies on m_inner
    // holding one for itself.
    explicit xmlNodeImpl(I* inner) : m_inner(inner) {}

    // On true, *out carries a reference the caller has to give back, whether it is this object or
    // a new one. On false, *out has not been written.
    bool queryAs(xmlInterfaceId code, ptr_base** out) override
    {
        return detail::queryObjectAs(this, xmlInterfaceOf<T>::value, node(), code, out);
    }

    xmlResult attributes(xmlNamedNodeMap** out) override { return detail::nodeOps::attributes(node(), out); }
    // For a node written as a:item, nodeName gives "a:item", baseName "item" and prefix "a".
    xmlResult baseName(vmo::VMOString& out) override { return getText(&IXMLDOMNode::get_baseName, out); }
    xmlResult childNodes(xmlNodeList** out) override { return detail::nodeOps::childNodes(node(), out); }
    xmlResult dataType(vmo::VMOString& out) override
    {
        return detail::nodeOps::variantText(node(), &IXMLDOMNode::get_dataType, out);
    }
    // The data type decides how the platform interprets nodeTypedValue. With the type int, for
    // example, the text "12" is delivered as a number.
    xmlResult setDataType(vmo::VMOString dataType) override
    {
        return detail::nodeOps::setText(node(), &IXMLDOMNode::put_dataType, dataType);
    }
    xmlResult definition(xmlNode** out) override { return getChild(&IXMLDOMNode::get_definition, out); }
    xmlResult firstChild(xmlNode** out) override { return getChild(&IXMLDOMNode::get_firstChild, out); }
    xmlResult lastChild(xmlNode** out) override { return getChild(&IXMLDOMNode::get_lastChild, out); }
    xmlResult namespaceURI(vmo::VMOString& out) override { return getText(&IXMLDOMNode::get_namespaceURI, out); }
    xmlResult nextSibling(xmlNode** out) override { return getChild(&IXMLDOMNode::get_nextSibling, out); }
    xmlResult nodeName(vmo::VMOString& out) override { return getText(&IXMLDOMNode::get_nodeName, out); }
    xmlResult nodeType(xmlNodeType* out) override { return detail::nodeOps::nodeType(node(), out); }
    xmlResult nodeTypedValue(long* out) override
    {
        return detail::nodeOps::variantInt(node(), &IXMLDOMNode::get_nodeTypedValue, out);
    }
    xmlResult nodeTypedValue(vmo::VMOString& out) override
    {
        return detail::nodeOps::variantText(node(), &IXMLDOMNode::get_nodeTypedValue, out);
    }
    xmlResult setNodeTypedValue(long value) override
    {
        return detail::nodeOps::setVariantInt(node(), &IXMLDOMNode::put_nodeTypedValue, value);
    }
    xmlResult setNodeTypedValue(vmo::VMOString value) override
    {
        return detail::nodeOps::setVariantText(node(), &IXMLDOMNode::put_nodeTypedValue, value.GetWide());
    }
    xmlResult nodeTypeString(vmo::VMOString& out) override { return getText(&IXMLDOMNode::get_nodeTypeString, out); }
    // Elements and documents have a null node value in the DOM; the content of an element is read
    // with text instead.
    xmlResult nodeValue(long* out) override
    {
        return detail::nodeOps::variantInt(node(), &IXMLDOMNode::get_nodeValue, out);
    }
    xmlResult nodeValue(vmo::VMOString& out) override
    {
        return detail::nodeOps::variantText(node(), &IXMLDOMNode::get_nodeValue, out);
    }
    xmlResult setNodeValue(const wchar_t* value) override
    {
        return detail::nodeOps::setVariantText(node(), &IXMLDOMNode::put_nodeValue, value);
    }
    xmlResult setNodeValue(vmo::VMOString value) override
    {
        return detail::nodeOps::setVariantText(node(), &IXMLDOMNode::put_nodeValue, value.GetWide());
    }
    // A document node has no owner, which is why nodeOps::appendElement first asks whether the
    // node is itself a document.
    xmlResult ownerDocument(xmlDocument** out) override { return detail::nodeOps::ownerDocument(node(), out); }
    // A node that was just created or has been removed has no parent.
    xmlResult parentNode(xmlNode** out) override { return getChild(&IXMLDOMNode::get_parentNode, out); }
    xmlResult prefix(vmo::VMOString& out) override { return getText(&IXMLDOMNode::get_prefix, out); }
    xmlResult previousSibling(xmlNode** out) override { return getChild(&IXMLDOMNode::get_previousSibling, out); }
    xmlResult specified(bool* out) override { return detail::nodeOps::flag(node(), &IXMLDOMNode::get_specified, out); }
    // Covers the text of all descendants, not just the node's direct text children.
    xmlResult text(vmo::VMOString& out) override { return getText(&IXMLDOMNode::get_text, out); }
    xmlResult normalizedText(vmo::VMOString& out) override { return detail::nodeOps::normalizedText(this, out); }
    // On an element this replaces all existing children, including child elements, with the new
    // text.
    xmlResult setText(vmo::VMOString text) override
    {
        return detail::nodeOps::setText(node(), &IXMLDOMNode::put_text, text);
    }
    xmlResult xml(vmo::VMOString& out) override { return getText(&IXMLDOMNode::get_xml, out); }
    xmlResult appendElement(vmo::VMOString name, xmlNode** out) override
    {
        return detail::nodeOps::appendElement(this, name, out);
    }
    xmlResult hasChildNodes(bool* out) override
    {
        return detail::nodeOps::flag(node(), &IXMLDOMNode::hasChildNodes, out);
    }
    // A child that already sits elsewhere in the tree is moved, not copied.
    xmlResult appendChild(xmlNode* newChild, xmlNode** out) override
    {
        return detail::nodeOps::appendChild(node(), newChild, out);
    }
    // A null refChild is allowed and puts the new child after the last one.
    xmlResult insertBefore(xmlNode* newChild, xmlNode* refChild, xmlNode** out) override
    {
        return detail::nodeOps::insertBefore(node(), newChild, refChild, out);
    }
    // The removed node leaves the tree but stays usable through child and through the object
    // returned in out.
    xmlResult removeChild(xmlNode* child, xmlNode** out) override
    {
        return detail::nodeOps::removeChild(node(), child, out);
    }
    xmlResult replaceChild(xmlNode* newChild, xmlNode* oldChild, xmlNode** out) override
    {
        return detail::nodeOps::replaceChild(node(), newChild, oldChild, out);
    }
    // The expression is evaluated with this node as its context; one that starts with a slash
    // begins at the document root instead.
    xmlResult selectNodes(vmo::VMOString expression, xmlNodeList** out) override
    {
        return detail::nodeOps::selectNodes(node(), expression, out);
    }
    xmlResult selectNodeAt(vmo::VMOString expression, long index, xmlNode** out) override
    {
        return detail::nodeOps::selectNodeAt(node(), expression, index, out);
    }
    xmlResult selectSingleNode(vmo::VMOString expression, xmlNode** out) override
    {
        return detail::nodeOps::selectSingleNode(node(), expression, out);
    }
    // Lends the pointer without a reference for the caller to release: nodeOps::insertBefore uses
    // it that way. It is good only as long as this object lives.
    IXMLDOMNode* innerNode() override { return node(); }

    // Value forms hidden by the status forms above, for code that holds a class pointer.
    using T::attributes; using T::baseName; using T::dataType; using T::definition;
    using T::firstChild; using T::lastChild; using T::namespaceURI; using T::nextSibling;
    using T::nodeName; using T::nodeTypedValue; using T::nodeTypeString; using T::nodeValue;
    using T::ownerDocument; using T::parentNode; using T::prefix; using T::previousSibling;
    using T::text; using T::normalizedText; using T::xml; using T::appendElement;
    using T::selectNodes; using T::selectNodeAt; using T::selectSingleNode;

protected:
    I* inner() const { return m_inner.Get(); }
    IXMLDOMNode* node() const { return m_inner.Get(); }

private:
    xmlResult getText(detail::nodeOps::TextGetter m, vmo::VMOString& out) { return detail::nodeOps::text(node(), m, out); }
    // Serves parent, siblings and definition as well as children; the member pointer decides which
    // node is fetched.
    xmlResult getChild(detail::nodeOps::NodeGetter m, xmlNode** out) { return detail::nodeOps::node(node(), m, out); }

    vmo::ComPtr<I> m_inner;  // one platform reference, given back by the destructor
};

// The class for results whose kind is not known in advance. Callers reach the element, text or
// other view of such a node through queryAs.
typedef xmlNodeImpl<xmlNode, IXMLDOMNode> xmlGenericNodeImpl;

namespace detail {
namespace charDataOps {
xmlResult data(IXMLDOMCharacterData* p, vmo::VMOString& out);
xmlResult setData(IXMLDOMCharacterData* p, const vmo::VMOString& data);
xmlResult length(IXMLDOMCharacterData* p, long* out);
xmlResult appendData(IXMLDOMCharacterData* p, const vmo::VMOString& data);
// Offsets count from 0 in UTF-16 units: deleting 2 at offset 1 turns "abcd" into "ad".
xmlResult deleteData(IXMLDOMCharacterData* p, long offset, long count);
xmlResult insertData(IXMLDOMCharacterData* p, long offset, const vmo::VMOString& data);
// Replacing 2 units at offset 1 of "abcd" with "X" gives "aXd"; the new text need not have the
// replaced length.
xmlResult replaceData(IXMLDOMCharacterData* p, long offset, long count, const vmo::VMOString& data);
xmlResult substringData(IXMLDOMCharacterData* p, long offset, long count, vmo::VMOString& out);
// Takes IXMLDOMText, which CDATA sections derive from, so one function serves both classes.
xmlResult splitText(IXMLDOMText* p, long offset, xmlText** out);
} // namespace charDataOps
} // namespace detail

// The character-data operations of the text, CDATA-section and comment classes.
template <class T, class I>
class xmlCharacterDataImpl : public xmlNodeImpl<T, I>
{
public:
    explicit xmlCharacterDataImpl(I* inner) : xmlNodeImpl<T, I>(inner) {}

    // The this-> is required: inner comes from a base class that depends on T and I, where an
    // unqualified name would not be looked up.
    xmlResult data(vmo::VMOString& out) override { return detail::charDataOps::data(this->inner(), out); }
    xmlResult setData(vmo::VMOString data) override { return detail::charDataOps::setData(this->inner(), data); }
    xmlResult length(long* out) override { return detail::charDataOps::length(this->inner(), out); }
    xmlResult appendData(vmo::VMOString data) override { return detail::charDataOps::appendData(this->inner(), data); }
    xmlResult deleteData(long offset, long count) override
    {
        return detail::charDataOps::deleteData(this->inner(), offset, count);
    }
    xmlResult insertData(long offset, vmo::VMOString data) override
    {
        return detail::charDataOps::insertData(this->inner(), offset, data);
    }
    xmlResult replaceData(long offset, long count, vmo::VMOString data) override
    {
        return detail::charDataOps::replaceData(this->inner(), offset, count, data);
    }
    xmlResult substringData(long offset, long count, vmo::VMOString& out) override
    {
        return detail::charDataOps::substringData(this->inner(), offset, count, out);
    }

    using T::data; using T::length;
};

// splitText of the text and CDATA-section classes.
template <class T, class I>
class xmlTextImpl : public xmlCharacterDataImpl<T, I>
{
public:
    explicit xmlTextImpl(I* inner) : xmlCharacterDataImpl<T, I>(inner) {}

    // Splitting "abcdef" at offset 2 leaves "ab" in this node and returns a new node with "cdef",
    // placed right after it when the node has a parent.
    xmlResult splitText(long offset, xmlText** out) override
    {
        return detail::charDataOps::splitText(this->inner(), offset, out);
    }
};

// Used for plain text nodes, and by queryObjectAs for the text view of a CDATA section.
typedef xmlTextImpl<xmlText, IXMLDOMText> xmlTextClassImpl;

} // namespace vmoXML
