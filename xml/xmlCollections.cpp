// Node list, named node map and parse error.
#include "xml/xmlClasses.h"

namespace vmoXML {

using namespace detail;

// Forwards each call to the wrapped platform object and translates the outcome into the layer's
// status codes. Numbers are written by the platform straight into the caller's variable, whereas
// nodes and texts pass through objectResult and textResult, which receive the platform call as a
// lambda. Text and node arguments are converted first, into locals that outlive that call.
bool xmlNodeListImpl::queryAs(xmlInterfaceId code, ptr_base** out)
{
    return queryObjectAs(this, xmlIdNodeList, nullptr, code, out);
}

xmlResult xmlNodeListImpl::length(long* out)
{
    return mapResult(m_inner->get_length(out));
}

xmlResult xmlNodeListImpl::item(long index, xmlNode** out)
{
    // Whatever its kind, the node goes out as a plain xmlNode. A caller that wants an element
    // assigns it to a qi_ptr<xmlElement>, which asks queryAs and stays empty on refusal.
    return objectResult<xmlGenericNodeImpl>(out, [&](IXMLDOMNode** r) { return m_inner->get_item(index, r); });
}

xmlResult xmlNodeListImpl::nextNode(xmlNode** out)
{
    // Each call moves the platform's own cursor, so a loop over a list used before should call
    // reset first.
    return objectResult<xmlGenericNodeImpl>(out, [&](IXMLDOMNode** r) { return m_inner->nextNode(r); });
}

xmlResult xmlNodeListImpl::reset()
{
    return mapResult(m_inner->reset());
}

bool xmlNamedNodeMapImpl::queryAs(xmlInterfaceId code, ptr_base** out)
{
    return queryObjectAs(this, xmlIdNamedNodeMap, nullptr, code, out);
}

xmlResult xmlNamedNodeMapImpl::length(long* out)
{
    return mapResult(m_inner->get_length(out));
}

xmlResult xmlNamedNodeMapImpl::getNamedItem(vmo::VMOString name, xmlNode** out)
{
    // Allocated before the lambda runs, so a failed allocation throws while the map is still
    // unchanged.
    BstrArg b(name);
    return objectResult<xmlGenericNodeImpl>(out, [&](IXMLDOMNode** r) { return m_inner->getNamedItem(b.get(), r); });
}

xmlResult xmlNamedNodeMapImpl::item(long index, xmlNode** out)
{
    return objectResult<xmlGenericNodeImpl>(out, [&](IXMLDOMNode** r) { return m_inner->get_item(index, r); });
}

xmlResult xmlNamedNodeMapImpl::removeNamedItem(vmo::VMOString name, xmlNode** out)
{
    BstrArg b(name);
    return objectResult<xmlGenericNodeImpl>(out, [&](IXMLDOMNode** r) { return m_inner->removeNamedItem(b.get(), r); });
}

xmlResult xmlNamedNodeMapImpl::removeQualifiedItem(vmo::VMOString baseName, vmo::VMOString namespaceURI,
                                                   xmlNode** out)
{
    // Both strings must exist before the platform is called; a throw from either one leaves the
    // map unchanged.
    BstrArg name(baseName);
    BstrArg uri(namespaceURI);
    return objectResult<xmlGenericNodeImpl>(out, [&](IXMLDOMNode** r) {
        return m_inner->removeQualifiedItem(name.get(), uri.get(), r);
    });
}

xmlResult xmlNamedNodeMapImpl::setNamedItem(xmlNode* node, xmlNode** out)
{
    // The local holder keeps the platform node available until setNamedItem has returned.
    vmo::ComPtr<IXMLDOMNode> item = platformNode(node);
    return objectResult<xmlGenericNodeImpl>(out, [&](IXMLDOMNode** r) { return m_inner->setNamedItem(item.Get(), r); });
}

xmlResult xmlNamedNodeMapImpl::reset()
{
    return mapResult(m_inner->reset());
}

bool xmlParseErrorImpl::queryAs(xmlInterfaceId code, ptr_base** out)
{
    return queryObjectAs(this, xmlIdParseError, nullptr, code, out);
}

xmlResult xmlParseErrorImpl::errorCode(long* out) { return mapResult(m_inner->get_errorCode(out)); }
xmlResult xmlParseErrorImpl::filepos(long* out) { return mapResult(m_inner->get_filepos(out)); }
xmlResult xmlParseErrorImpl::line(long* out) { return mapResult(m_inner->get_line(out)); }
xmlResult xmlParseErrorImpl::linepos(long* out) { return mapResult(m_inner->get_linepos(out)); }

xmlResult xmlParseErrorImpl::reason(vmo::VMOString& out)
{
    // The lambda only fetches the platform string; textResult turns it into out and the status.
    return textResult(out, [&](BSTR* b) { return m_inner->get_reason(b); });
}

xmlResult xmlParseErrorImpl::srcText(vmo::VMOString& out)
{
    return textResult(out, [&](BSTR* b) { return m_inner->get_srcText(b); });
}

} // namespace vmoXML
