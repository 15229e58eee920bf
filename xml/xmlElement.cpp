// Operations of elements, attributes, processing instructions, entities and document types.
#include "xml/xmlClasses.h"

namespace vmoXML {

using namespace detail;

// Reads and changes elements, attributes, processing instructions, entities and document types by
// forwarding to the platform node behind each object. Plain strings come back through textResult,
// values the platform gives as a VARIANT through variantTextResult, and nodes, lists and maps
// through objectResult as wrapper objects. childText is the exception: it runs a query relative to
// the element and returns the text of the first match directly, without a status.
vmo::VMOString xmlElementImpl::childText(vmo::VMOString expression)
{
    vmo::VMOString result;
    // Assigned before the first way out, so a failed query, no match and a match that is no
    // element all return this same value.
    result = "";
    BstrArg query(expression);
    vmo::ComPtr<IXMLDOMNode> found;
    // No match is S_FALSE, which SUCCEEDED would accept, hence the exact comparison with S_OK.
    if (inner()->selectSingleNode(query.get(), found.Receive()) != S_OK || !found)
        return result;
    vmo::ComPtr<IXMLDOMElement> element;
    // A query such as title/@id selects an attribute, which fails here; only elements yield their
    // text.
    found.QueryInterface(IID_IXMLDOMElement, element);
    if (!element)
        return result;
    textResult(result, [&](BSTR* b) { return element->get_text(b); });
    valueForm<vmo::VMOString>::finish(result);
    return result;
}

xmlResult xmlElementImpl::tagName(vmo::VMOString& out)
{
    return textResult(out, [&](BSTR* b) { return inner()->get_tagName(b); });
}

// A missing attribute comes back from the platform as a null VARIANT, not as a string.
xmlResult xmlElementImpl::getAttribute(vmo::VMOString name, vmo::VMOString& out)
{
    BstrArg b(name);
    return variantTextResult(out, [&](VARIANT* v) { return inner()->getAttribute(b.get(), v); });
}

// The returned object shares the platform's attribute node, so setValue on it changes this
// element.
xmlResult xmlElementImpl::getAttributeNode(vmo::VMOString name, xmlAttribute** out)
{
    BstrArg b(name);
    return objectResult<xmlAttributeImpl>(out, [&](IXMLDOMAttribute** r) { return inner()->getAttributeNode(b.get(), r); });
}

xmlResult xmlElementImpl::getElementsByTagName(vmo::VMOString tagName, xmlNodeList** out)
{
    BstrArg b(tagName);
    return objectResult<xmlNodeListImpl>(out, [&](IXMLDOMNodeList** r) { return inner()->getElementsByTagName(b.get(), r); });
}

xmlResult xmlElementImpl::removeAttribute(vmo::VMOString name)
{
    BstrArg b(name);
    return mapResult(inner()->removeAttribute(b.get()));
}

xmlResult xmlElementImpl::removeAttributeNode(xmlAttribute*, xmlAttribute**)
{
    return xmlFailed;
}

// The platform stores the number as text: 42 reads back as "42". An existing attribute of that
// name is overwritten.
xmlResult xmlElementImpl::setAttribute(vmo::VMOString name, long value)
{
    BstrArg b(name);
    VariantHolder v;
    v.setInt(value);
    return mapResult(inner()->setAttribute(b.get(), *v));
}

xmlResult xmlElementImpl::setAttribute(vmo::VMOString name, vmo::VMOString value)
{
    BstrArg b(name);
    VariantHolder v;
    v.setText(value.GetWide());
    return mapResult(inner()->setAttribute(b.get(), *v));
}

xmlResult xmlElementImpl::setAttributeNode(xmlAttribute*, xmlAttribute**)
{
    return xmlFailed;
}

// The name includes any prefix: for xml:lang this gives "xml:lang", while baseName gives "lang".
xmlResult xmlAttributeImpl::name(vmo::VMOString& out)
{
    return textResult(out, [&](BSTR* b) { return inner()->get_name(b); });
}

xmlResult xmlAttributeImpl::value(vmo::VMOString& out)
{
    return variantTextResult(out, [&](VARIANT* v) { return inner()->get_value(v); });
}

xmlResult xmlAttributeImpl::setValue(vmo::VMOString value)
{
    VariantHolder v;
    v.setText(value.GetWide());
    return mapResult(inner()->put_value(*v));
}

// The data is everything after the target. For an instruction with target xml-stylesheet, it is
// the whole run of type and href settings as one string.
xmlResult xmlProcessingInstructionImpl::data(vmo::VMOString& out)
{
    return textResult(out, [&](BSTR* b) { return inner()->get_data(b); });
}

xmlResult xmlProcessingInstructionImpl::setData(vmo::VMOString data)
{
    BstrArg b(data);
    return mapResult(inner()->put_data(b.get()));
}

xmlResult xmlProcessingInstructionImpl::target(vmo::VMOString& out)
{
    return textResult(out, [&](BSTR* b) { return inner()->get_target(b); });
}

// Only unparsed entities name a notation.
xmlResult xmlEntityImpl::notationName(vmo::VMOString& out)
{
    return textResult(out, [&](BSTR* b) { return inner()->get_notationName(b); });
}

xmlResult xmlEntityImpl::publicId(vmo::VMOString& out)
{
    return variantTextResult(out, [&](VARIANT* v) { return inner()->get_publicId(v); });
}

xmlResult xmlEntityImpl::systemId(vmo::VMOString& out)
{
    return variantTextResult(out, [&](VARIANT* v) { return inner()->get_systemId(v); });
}

// This is the name written after DOCTYPE, which in a valid document is that of the root element.
xmlResult xmlDocumentTypeImpl::name(vmo::VMOString& out)
{
    return textResult(out, [&](BSTR* b) { return inner()->get_name(b); });
}

xmlResult xmlDocumentTypeImpl::entities(xmlNamedNodeMap** out)
{
    return objectResult<xmlNamedNodeMapImpl>(out, [&](IXMLDOMNamedNodeMap** r) { return inner()->get_entities(r); });
}

xmlResult xmlDocumentTypeImpl::notations(xmlNamedNodeMap** out)
{
    return objectResult<xmlNamedNodeMapImpl>(out, [&](IXMLDOMNamedNodeMap** r) { return inner()->get_notations(r); });
}

} // namespace vmoXML
