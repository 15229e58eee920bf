// The XML document layer: a reference-counted object model over the platform's XML
// document object model. Every operation that yields a value has a status form (out-
// parameter last, returns xmlResult; the out-parameter is written on xmlOk only) and, where
// declared with VMOXML_FORMS, a value form (returns the value, or an empty holder, an empty
// text or 0 when the status form fails). Every object handed out is new and carries one
// reference for the caller. Text arguments whose platform string cannot be allocated throw
// ATL::CAtlException(E_OUTOFMEMORY) before the platform is called.
#pragma once

#include "common/VMOString.h"
#include "common/AtlException.h"
#include "xml/xmlBase.h"

#include <windows.h>
#include <msxml2.h>

namespace vmoXML {

class xmlNode;
class xmlElement;
class xmlAttribute;
class xmlText;
class xmlCDATASection;
class xmlComment;
class xmlProcessingInstruction;
class xmlEntityReference;
class xmlDocumentType;
class xmlDocumentFragment;
class xmlDocument;
class xmlNodeList;
class xmlNamedNodeMap;
class xmlParseError;

namespace detail {
template <> struct valueForm<vmo::VMOString>
{
    typedef vmo::VMOString& out_type;
    static vmo::VMOString& out(vmo::VMOString& r) { return r; }
    // A value form never returns a null text.
    static void finish(vmo::VMOString& r) { if (r.GetLength() == 0) r = ""; }
};
} // namespace detail

// The interface of every node.
class xmlNode : public ptr_base
{
public:
    VMOXML_FORMS(qi_ptr<xmlNamedNodeMap>, attributes)
    VMOXML_FORMS(vmo::VMOString, baseName)
    virtual xmlResult childNodes(xmlNodeList** out) = 0;
    VMOXML_FORMS(vmo::VMOString, dataType)
    virtual xmlResult setDataType(vmo::VMOString dataType) = 0;
    VMOXML_FORMS(qi_ptr<xmlNode>, definition)
    VMOXML_FORMS(qi_ptr<xmlNode>, firstChild)
    VMOXML_FORMS(qi_ptr<xmlNode>, lastChild)
    VMOXML_FORMS(vmo::VMOString, namespaceURI)
    VMOXML_FORMS(qi_ptr<xmlNode>, nextSibling)
    VMOXML_FORMS(vmo::VMOString, nodeName)
    virtual xmlResult nodeType(xmlNodeType* out) = 0;
    virtual xmlResult nodeTypedValue(long* out) = 0;
    VMOXML_FORMS(vmo::VMOString, nodeTypedValue)
    virtual xmlResult setNodeTypedValue(long value) = 0;
    virtual xmlResult setNodeTypedValue(vmo::VMOString value) = 0;
    VMOXML_FORMS(vmo::VMOString, nodeTypeString)
    virtual xmlResult nodeValue(long* out) = 0;
    // The one pair whose status form comes first.
    virtual xmlResult nodeValue(vmo::VMOString& out) = 0;
    virtual vmo::VMOString nodeValue()
    {
        vmo::VMOString result;
        this->nodeValue(result);
        detail::valueForm<vmo::VMOString>::finish(result);
        return result;
    }
    virtual xmlResult setNodeValue(const wchar_t* value) = 0;
    virtual xmlResult setNodeValue(vmo::VMOString value) = 0;
    VMOXML_FORMS(qi_ptr<xmlDocument>, ownerDocument)
    VMOXML_FORMS(qi_ptr<xmlNode>, parentNode)
    VMOXML_FORMS(vmo::VMOString, prefix)
    VMOXML_FORMS(qi_ptr<xmlNode>, previousSibling)
    virtual xmlResult specified(bool* out) = 0;
    VMOXML_FORMS(vmo::VMOString, text)
    // The text with white space trimmed at both ends and every run of CR, LF, tab and space
    // inside it made one space; xmlOk even when the text cannot be read (then empty).
    VMOXML_FORMS(vmo::VMOString, normalizedText)
    virtual xmlResult setText(vmo::VMOString text) = 0;
    VMOXML_FORMS(vmo::VMOString, xml)
    // Makes an element in this document (or this node's owner document) and appends it as
    // this node's last child; the status form hands out a plain node over it.
    virtual qi_ptr<xmlElement> appendElement(vmo::VMOString name);
    virtual xmlResult appendElement(vmo::VMOString name, xmlNode** out) = 0;
    virtual xmlResult hasChildNodes(bool* out) = 0;
    // Node arguments are borrowed: the caller keeps its reference.
    virtual xmlResult appendChild(xmlNode* newChild, xmlNode** out) = 0;
    virtual xmlResult insertBefore(xmlNode* newChild, xmlNode* refChild, xmlNode** out) = 0;
    virtual xmlResult removeChild(xmlNode* child, xmlNode** out) = 0;
    virtual xmlResult replaceChild(xmlNode* newChild, xmlNode* oldChild, xmlNode** out) = 0;
    VMOXML_FORMS_ARGS(qi_ptr<xmlNodeList>, selectNodes, (vmo::VMOString expression), (expression))
    // The node at index of the selection; xmlFailed when the index is not below the count.
    VMOXML_FORMS_ARGS(qi_ptr<xmlNode>, selectNodeAt, (vmo::VMOString expression, long index),
                      (expression, index))
    VMOXML_FORMS_ARGS(qi_ptr<xmlNode>, selectSingleNode, (vmo::VMOString expression), (expression))
    // The platform node itself, without a reference for the caller.
    virtual IXMLDOMNode* innerNode() = 0;
};

class xmlElement : public xmlNode
{
public:
    // The text of the first element that expression selects below this one; empty when
    // there is none.
    virtual vmo::VMOString childText(vmo::VMOString expression) = 0;
    VMOXML_FORMS(vmo::VMOString, tagName)
    // xmlFalse when the attribute is absent.
    VMOXML_FORMS_ARGS(vmo::VMOString, getAttribute, (vmo::VMOString name), (name))
    VMOXML_FORMS_ARGS(qi_ptr<xmlAttribute>, getAttributeNode, (vmo::VMOString name), (name))
    VMOXML_FORMS_ARGS(qi_ptr<xmlNodeList>, getElementsByTagName, (vmo::VMOString tagName), (tagName))
    virtual xmlResult removeAttribute(vmo::VMOString name) = 0;
    // Not supported: xmlFailed, nothing touched.
    virtual xmlResult removeAttributeNode(xmlAttribute* attribute, xmlAttribute** out) = 0;
    virtual xmlResult setAttribute(vmo::VMOString name, long value) = 0;
    virtual xmlResult setAttribute(vmo::VMOString name, vmo::VMOString value) = 0;
    // Not supported: xmlFailed, nothing touched.
    virtual xmlResult setAttributeNode(xmlAttribute* attribute, xmlAttribute** out) = 0;
};

class xmlAttribute : public xmlNode
{
public:
    VMOXML_FORMS(vmo::VMOString, name)
    VMOXML_FORMS(vmo::VMOString, value)
    virtual xmlResult setValue(vmo::VMOString value) = 0;
};

class xmlCharacterData : public xmlNode
{
public:
    VMOXML_FORMS(vmo::VMOString, data)
    virtual xmlResult setData(vmo::VMOString data) = 0;
    VMOXML_FORMS(long, length)
    virtual xmlResult appendData(vmo::VMOString data) = 0;
    virtual xmlResult deleteData(long offset, long count) = 0;
    virtual xmlResult insertData(long offset, vmo::VMOString data) = 0;
    virtual xmlResult replaceData(long offset, long count, vmo::VMOString data) = 0;
    virtual xmlResult substringData(long offset, long count, vmo::VMOString& out) = 0;
};

class xmlText : public xmlCharacterData
{
public:
    // The part split off is handed out as a text object, also when this is a CDATA section.
    virtual xmlResult splitText(long offset, xmlText** out) = 0;
};

class xmlCDATASection : public xmlText {};
class xmlComment : public xmlCharacterData {};

class xmlProcessingInstruction : public xmlNode
{
public:
    VMOXML_FORMS(vmo::VMOString, data)
    virtual xmlResult setData(vmo::VMOString data) = 0;
    VMOXML_FORMS(vmo::VMOString, target)
};

class xmlEntity : public xmlNode
{
public:
    VMOXML_FORMS(vmo::VMOString, notationName)
    VMOXML_FORMS(vmo::VMOString, publicId)
    VMOXML_FORMS(vmo::VMOString, systemId)
};

class xmlEntityReference : public xmlNode {};

class xmlDocumentType : public xmlNode
{
public:
    VMOXML_FORMS(vmo::VMOString, name)
    VMOXML_FORMS(qi_ptr<xmlNamedNodeMap>, entities)
    VMOXML_FORMS(qi_ptr<xmlNamedNodeMap>, notations)
};

class xmlDocumentFragment : public xmlNode {};

class xmlDocument : public xmlNode
{
public:
    virtual xmlResult doctype(xmlDocumentType** out) = 0;
    virtual xmlResult documentElement(xmlElement** out) = 0;
    // xmlInvalidArg, without calling the platform, when element is empty or no element.
    virtual xmlResult setDocumentElement(xmlNode* element) = 0;
    VMOXML_FORMS(qi_ptr<xmlParseError>, parseError)
    virtual xmlResult preserveWhiteSpace(bool* out) = 0;
    virtual xmlResult setPreserveWhiteSpace(bool preserve) = 0;
    virtual xmlResult validateOnParse(bool* out) = 0;
    virtual xmlResult setValidateOnParse(bool validate) = 0;
    virtual xmlResult createCDATASection(vmo::VMOString data, xmlCDATASection** out) = 0;
    VMOXML_FORMS_ARGS(qi_ptr<xmlAttribute>, createAttribute, (vmo::VMOString name), (name))
    virtual xmlResult createComment(vmo::VMOString data, xmlComment** out) = 0;
    virtual xmlResult createDocumentFragment(xmlDocumentFragment** out) = 0;
    VMOXML_FORMS_ARGS(qi_ptr<xmlElement>, createElement, (vmo::VMOString tagName), (tagName))
    virtual xmlResult createEntityReference(vmo::VMOString name, xmlEntityReference** out) = 0;
    // A kind outside 0 to 11 makes a text node.
    VMOXML_FORMS_ARGS(qi_ptr<xmlNode>, createNode,
                      (xmlNodeType kind, vmo::VMOString name, vmo::VMOString namespaceURI),
                      (kind, name, namespaceURI))
    VMOXML_FORMS_ARGS(qi_ptr<xmlProcessingInstruction>, createProcessingInstruction,
                      (vmo::VMOString target, vmo::VMOString data), (target, data))
    // Puts a new processing instruction in front of the root element (when the document's
    // first child is one; otherwise the platform's rule for an absent reference node).
    virtual xmlResult insertProcessingInstructionFirst(vmo::VMOString target, vmo::VMOString data) = 0;
    virtual xmlResult createTextNode(vmo::VMOString data, xmlText** out) = 0;
    VMOXML_FORMS_ARGS(qi_ptr<xmlNodeList>, getElementsByTagName, (vmo::VMOString tagName), (tagName))
    virtual xmlResult nodeFromID(vmo::VMOString id, xmlNode** out) = 0;
    // xmlFailed when the platform reports success with a false success flag.
    virtual xmlResult load(vmo::VMOString source) = 0;
    virtual xmlResult loadXML(vmo::VMOString xml) = 0;
    virtual xmlResult save(vmo::VMOString destination) = 0;
};

class xmlNodeList : public ptr_base
{
public:
    VMOXML_FORMS(long, length)
    VMOXML_FORMS_ARGS(qi_ptr<xmlNode>, item, (long index), (index))
    VMOXML_FORMS(qi_ptr<xmlNode>, nextNode)
    virtual xmlResult reset() = 0;
};

class xmlNamedNodeMap : public ptr_base
{
public:
    VMOXML_FORMS(long, length)
    virtual xmlResult getNamedItem(vmo::VMOString name, xmlNode** out) = 0;
    VMOXML_FORMS_ARGS(qi_ptr<xmlNode>, item, (long index), (index))
    virtual xmlResult removeNamedItem(vmo::VMOString name, xmlNode** out) = 0;
    virtual xmlResult removeQualifiedItem(vmo::VMOString baseName, vmo::VMOString namespaceURI,
                                          xmlNode** out) = 0;
    virtual xmlResult setNamedItem(xmlNode* node, xmlNode** out) = 0;
    virtual xmlResult reset() = 0;
};

class xmlParseError : public ptr_base
{
public:
    VMOXML_FORMS(long, errorCode)
    VMOXML_FORMS(long, filepos)
    VMOXML_FORMS(long, line)
    VMOXML_FORMS(long, linepos)
    VMOXML_FORMS(vmo::VMOString, reason)
    VMOXML_FORMS(vmo::VMOString, srcText)
};

template <> struct xmlInterfaceOf<xmlNode> { static constexpr xmlInterfaceId value = xmlIdNode; };
template <> struct xmlInterfaceOf<xmlElement> { static constexpr xmlInterfaceId value = xmlIdElement; };
template <> struct xmlInterfaceOf<xmlAttribute> { static constexpr xmlInterfaceId value = xmlIdAttribute; };
template <> struct xmlInterfaceOf<xmlCharacterData> { static constexpr xmlInterfaceId value = xmlIdNone; };
template <> struct xmlInterfaceOf<xmlText> { static constexpr xmlInterfaceId value = xmlIdText; };
template <> struct xmlInterfaceOf<xmlCDATASection> { static constexpr xmlInterfaceId value = xmlIdCDATASection; };
template <> struct xmlInterfaceOf<xmlEntityReference> { static constexpr xmlInterfaceId value = xmlIdEntityReference; };
template <> struct xmlInterfaceOf<xmlEntity> { static constexpr xmlInterfaceId value = xmlIdEntity; };
template <> struct xmlInterfaceOf<xmlProcessingInstruction> { static constexpr xmlInterfaceId value = xmlIdProcessingInstruction; };
template <> struct xmlInterfaceOf<xmlComment> { static constexpr xmlInterfaceId value = xmlIdComment; };
template <> struct xmlInterfaceOf<xmlDocument> { static constexpr xmlInterfaceId value = xmlIdDocument; };
template <> struct xmlInterfaceOf<xmlDocumentType> { static constexpr xmlInterfaceId value = xmlIdDocumentType; };
template <> struct xmlInterfaceOf<xmlDocumentFragment> { static constexpr xmlInterfaceId value = xmlIdDocumentFragment; };
template <> struct xmlInterfaceOf<xmlNamedNodeMap> { static constexpr xmlInterfaceId value = xmlIdNamedNodeMap; };
template <> struct xmlInterfaceOf<xmlNodeList> { static constexpr xmlInterfaceId value = xmlIdNodeList; };
template <> struct xmlInterfaceOf<xmlParseError> { static constexpr xmlInterfaceId value = xmlIdParseError; };

inline qi_ptr<xmlElement> xmlNode::appendElement(vmo::VMOString name)
{
    qi_ptr<xmlNode> node;
    this->appendElement(name, node.put());
    return qi_ptr<xmlElement>(node);
}

// A new, empty document over the platform's parser (version 4.0, else 3.0), set up to
// refuse DTDs and never to fetch external resources; an empty holder when neither version
// can be made. The calling thread must have initialised COM.
qi_ptr<xmlDocument> createDocument();

} // namespace vmoXML
