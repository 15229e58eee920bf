// Internal to the XML layer: the implementation classes of the node kinds with operations of
// their own, and of the node list, named node map and parse error.
#pragma once

#include "xml/xmlNodeImpl.h"

namespace vmoXML {

// Ties each public interface to the platform interface it wraps. The node kinds inherit the
// operations common to nodes from the xmlNodeImpl templates and add only their own, while the
// list, the map and the parse error are no nodes and hold their platform pointer themselves. A
// caller's value form, inherited from the public interface, calls the status form overridden here.
// Overriding a status form hides the value form of the same name, so the using lines bring it back
// for callers that hold the implementation type; a new operation with both forms needs its own
// using entry.
class xmlElementImpl : public xmlNodeImpl<xmlElement, IXMLDOMElement>
{
public:
    explicit xmlElementImpl(IXMLDOMElement* inner) : xmlNodeImpl(inner) {}

    // Returns the text directly and has no status form, so a caller cannot tell a missing element
    // from an empty one.
    vmo::VMOString childText(vmo::VMOString expression) override;
    xmlResult tagName(vmo::VMOString& out) override;
    // The value form drops the status and gives an empty text both for an absent attribute and for
    // one set to an empty text; only this form tells them apart, with xmlFalse against xmlOk.
    xmlResult getAttribute(vmo::VMOString name, vmo::VMOString& out) override;
    xmlResult getAttributeNode(vmo::VMOString name, xmlAttribute** out) override;
    xmlResult getElementsByTagName(vmo::VMOString tagName, xmlNodeList** out) override;
    xmlResult removeAttribute(vmo::VMOString name) override;
    xmlResult removeAttributeNode(xmlAttribute* attribute, xmlAttribute** out) override;
    // An int argument such as 5 selects this overload, because an integer conversion ranks above a
    // conversion to a class. Both overloads are overridden here, so neither hides the other and no
    // using entry is needed.
    xmlResult setAttribute(vmo::VMOString name, long value) override;
    xmlResult setAttribute(vmo::VMOString name, vmo::VMOString value) override;
    xmlResult setAttributeNode(xmlAttribute* attribute, xmlAttribute** out) override;

    using xmlElement::tagName; using xmlElement::getAttribute; using xmlElement::getAttributeNode;
    using xmlElement::getElementsByTagName;
};

// An attribute is a node as well, so its content can also be reached through the inherited node
// operations.
class xmlAttributeImpl : public xmlNodeImpl<xmlAttribute, IXMLDOMAttribute>
{
public:
    explicit xmlAttributeImpl(IXMLDOMAttribute* inner) : xmlNodeImpl(inner) {}

    xmlResult name(vmo::VMOString& out) override;
    xmlResult value(vmo::VMOString& out) override;
    xmlResult setValue(vmo::VMOString value) override;

    using xmlAttribute::name; using xmlAttribute::value;
};

// Adds only a constructor. Because xmlCDATASection derives from xmlText, the text template serves
// here too, instantiated over the CDATA interface pair.
class xmlCDATASectionImpl : public xmlTextImpl<xmlCDATASection, IXMLDOMCDATASection>
{
public:
    explicit xmlCDATASectionImpl(IXMLDOMCDATASection* inner) : xmlTextImpl(inner) {}
};

// Built on the character data template and not on the text one, since a comment offers the
// offset-based edits but no splitText.
class xmlCommentImpl : public xmlCharacterDataImpl<xmlComment, IXMLDOMComment>
{
public:
    explicit xmlCommentImpl(IXMLDOMComment* inner) : xmlCharacterDataImpl(inner) {}
};

// The interface declares nothing beyond xmlNode; the class exists to pair it with its platform
// type.
class xmlEntityReferenceImpl : public xmlNodeImpl<xmlEntityReference, IXMLDOMEntityReference>
{
public:
    explicit xmlEntityReferenceImpl(IXMLDOMEntityReference* inner) : xmlNodeImpl(inner) {}
};

class xmlDocumentFragmentImpl : public xmlNodeImpl<xmlDocumentFragment, IXMLDOMDocumentFragment>
{
public:
    explicit xmlDocumentFragmentImpl(IXMLDOMDocumentFragment* inner) : xmlNodeImpl(inner) {}
};

// Not character data, although it has data and setData: the content can be read or replaced as a
// whole, but there are no edits by offset and count.
class xmlProcessingInstructionImpl
    : public xmlNodeImpl<xmlProcessingInstruction, IXMLDOMProcessingInstruction>
{
public:
    explicit xmlProcessingInstructionImpl(IXMLDOMProcessingInstruction* inner) : xmlNodeImpl(inner) {}

    xmlResult data(vmo::VMOString& out) override;
    xmlResult setData(vmo::VMOString data) override;
    xmlResult target(vmo::VMOString& out) override;

    using xmlProcessingInstruction::data; using xmlProcessingInstruction::target;
};

// Read-only beyond the common node operations: the three identifiers have getters and no setters.
class xmlEntityImpl : public xmlNodeImpl<xmlEntity, IXMLDOMEntity>
{
public:
    explicit xmlEntityImpl(IXMLDOMEntity* inner) : xmlNodeImpl(inner) {}

    xmlResult notationName(vmo::VMOString& out) override;
    xmlResult publicId(vmo::VMOString& out) override;
    xmlResult systemId(vmo::VMOString& out) override;

    using xmlEntity::notationName; using xmlEntity::publicId; using xmlEntity::systemId;
};

class xmlDocumentTypeImpl : public xmlNodeImpl<xmlDocumentType, IXMLDOMDocumentType>
{
public:
    explicit xmlDocumentTypeImpl(IXMLDOMDocumentType* inner) : xmlNodeImpl(inner) {}

    xmlResult name(vmo::VMOString& out) override;
    // The map handed out is a separate object with its own reference, which the caller releases
    // independently of this node.
    xmlResult entities(xmlNamedNodeMap** out) override;
    xmlResult notations(xmlNamedNodeMap** out) override;

    using xmlDocumentType::name; using xmlDocumentType::entities; using xmlDocumentType::notations;
};

// The document is itself a node, so appending, selecting and the other common operations work on
// it directly. It is also the factory for new nodes: creating one does not place it in the tree,
// which takes a further call such as appendChild.
class xmlDocumentImpl : public xmlNodeImpl<xmlDocument, IXMLDOMDocument>
{
public:
    explicit xmlDocumentImpl(IXMLDOMDocument* inner) : xmlNodeImpl(inner) {}

    xmlResult doctype(xmlDocumentType** out) override;
    xmlResult documentElement(xmlElement** out) override;
    // Takes any node, so whether it is an element is decided at run time and reported by the
    // status, not by the compiler.
    xmlResult setDocumentElement(xmlNode* element) override;
    xmlResult parseError(xmlParseError** out) override;
    // The platform reports flags as VARIANT_BOOL, whose true is -1, so a bool pointer cannot be
    // handed to it directly.
    xmlResult preserveWhiteSpace(bool* out) override;
    xmlResult setPreserveWhiteSpace(bool preserve) override;
    xmlResult validateOnParse(bool* out) override;
    // The parser consults this flag while parsing, so set it before load or loadXML.
    xmlResult setValidateOnParse(bool validate) override;
    xmlResult createCDATASection(vmo::VMOString data, xmlCDATASection** out) override;
    xmlResult createAttribute(vmo::VMOString name, xmlAttribute** out) override;
    xmlResult createComment(vmo::VMOString data, xmlComment** out) override;
    xmlResult createDocumentFragment(xmlDocumentFragment** out) override;
    xmlResult createElement(vmo::VMOString tagName, xmlElement** out) override;
    xmlResult createEntityReference(vmo::VMOString name, xmlEntityReference** out) override;
    // kind is one below the platform's node type: xmlCommentNode is 7, while NODE_COMMENT is 8.
    xmlResult createNode(xmlNodeType kind, vmo::VMOString name, vmo::VMOString namespaceURI,
                         xmlNode** out) override;
    xmlResult createProcessingInstruction(vmo::VMOString target, vmo::VMOString data,
                                          xmlProcessingInstruction** out) override;
    // Creates and inserts in one call and reports only a status; the new node is not handed out.
    xmlResult insertProcessingInstructionFirst(vmo::VMOString target, vmo::VMOString data) override;
    xmlResult createTextNode(vmo::VMOString data, xmlText** out) override;
    xmlResult getElementsByTagName(vmo::VMOString tagName, xmlNodeList** out) override;
    xmlResult nodeFromID(vmo::VMOString id, xmlNode** out) override;
    xmlResult load(vmo::VMOString source) override;
    xmlResult loadXML(vmo::VMOString xml) override;
    xmlResult save(vmo::VMOString destination) override;

    using xmlDocument::parseError; using xmlDocument::createAttribute; using xmlDocument::createElement;
    using xmlDocument::createNode; using xmlDocument::createProcessingInstruction;
    using xmlDocument::getElementsByTagName;
};

class xmlNodeListImpl : public xmlNodeList
{
public:
    // The list, map and parse error classes all use this same name for their wrapped interface, so
    // a template can find it from the class alone.
    typedef IXMLDOMNodeList platform_type;
    // inner must not be null: length, item, nextNode and reset call through it unchecked.
    explicit xmlNodeListImpl(IXMLDOMNodeList* inner) : m_inner(inner) {}

    bool queryAs(xmlInterfaceId code, ptr_base** out) override;
    xmlResult length(long* out) override;
    xmlResult item(long index, xmlNode** out) override;
    // Advances a position kept in the platform list, so everyone sharing this object shares that
    // position; reset moves it back to the start.
    xmlResult nextNode(xmlNode** out) override;
    xmlResult reset() override;

    using xmlNodeList::length; using xmlNodeList::item; using xmlNodeList::nextNode;

private:
    vmo::ComPtr<IXMLDOMNodeList> m_inner;
};

class xmlNamedNodeMapImpl : public xmlNamedNodeMap
{
public:
    typedef IXMLDOMNamedNodeMap platform_type;
    explicit xmlNamedNodeMapImpl(IXMLDOMNamedNodeMap* inner) : m_inner(inner) {}

    bool queryAs(xmlInterfaceId code, ptr_base** out) override;
    xmlResult length(long* out) override;
    xmlResult getNamedItem(vmo::VMOString name, xmlNode** out) override;
    xmlResult item(long index, xmlNode** out) override;
    xmlResult removeNamedItem(vmo::VMOString name, xmlNode** out) override;
    // Matches on local name plus namespace, where removeNamedItem takes a single name.
    xmlResult removeQualifiedItem(vmo::VMOString baseName, vmo::VMOString namespaceURI,
                                  xmlNode** out) override;
    // node stays the caller's; what comes back through out is a separate reference.
    xmlResult setNamedItem(xmlNode* node, xmlNode** out) override;
    xmlResult reset() override;

    using xmlNamedNodeMap::length; using xmlNamedNodeMap::item;

private:
    vmo::ComPtr<IXMLDOMNamedNodeMap> m_inner;
};

class xmlParseErrorImpl : public xmlParseError
{
public:
    typedef IXMLDOMParseError platform_type;
    // inner must not be null, since every getter dereferences it without a check.
    explicit xmlParseErrorImpl(IXMLDOMParseError* inner) : m_inner(inner) {}

    bool queryAs(xmlInterfaceId code, ptr_base** out) override;
    xmlResult errorCode(long* out) override;
    xmlResult filepos(long* out) override;
    xmlResult line(long* out) override;
    xmlResult linepos(long* out) override;
    xmlResult reason(vmo::VMOString& out) override;
    xmlResult srcText(vmo::VMOString& out) override;

    using xmlParseError::errorCode; using xmlParseError::filepos; using xmlParseError::line;
    using xmlParseError::linepos; using xmlParseError::reason; using xmlParseError::srcText;

private:
    vmo::ComPtr<IXMLDOMParseError> m_inner;
};

} // namespace vmoXML
