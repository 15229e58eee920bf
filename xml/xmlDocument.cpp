// Document operations and the creation of documents.
#include "xml/xmlClasses.h"

namespace vmoXML {

using namespace detail;

// Carries out the document's operations on the platform's DOM document and creates new documents.
// Each method turns its strings into a BstrArg or VariantHolder, calls the platform through
// inner(), and hands the HRESULT and any returned interface to a shared helper that produces the
// xmlResult and the wrapper object. The lambdas run inside that helper call, so the locals they
// capture by reference are still alive. createDocument finds a parser and passes it to
// adoptPlatformDocument, which applies the load settings before a wrapper exists; only then can
// load or loadXML be called on it.
xmlResult xmlDocumentImpl::doctype(xmlDocumentType** out)
{
    return objectResult<xmlDocumentTypeImpl>(out, [&](IXMLDOMDocumentType** r) { return inner()->get_doctype(r); });
}

xmlResult xmlDocumentImpl::documentElement(xmlElement** out)
{
    return objectResult<xmlElementImpl>(out, [&](IXMLDOMElement** r) { return inner()->get_documentElement(r); });
}

// Unwraps the node, then asks it for the element interface. A text or comment node does not have
// that interface, so it ends in xmlInvalidArg with the document unchanged.
xmlResult xmlDocumentImpl::setDocumentElement(xmlNode* element)
{
    // The platform is never handed an empty element: that is no valid root and some
    // parsers do not survive it.
    vmo::ComPtr<IXMLDOMNode> node = platformNode(element);
    vmo::ComPtr<IXMLDOMElement> root;
    node.QueryInterface(IID_IXMLDOMElement, root);
    node.Reset();
    if (!root)
        return xmlInvalidArg;
    return mapResult(inner()->putref_documentElement(root.Get()));
}

// Read this after load or loadXML has failed: the platform's error object describes the last
// parse.
xmlResult xmlDocumentImpl::parseError(xmlParseError** out)
{
    return objectResult<xmlParseErrorImpl>(out, [&](IXMLDOMParseError** r) { return inner()->get_parseError(r); });
}

xmlResult xmlDocumentImpl::preserveWhiteSpace(bool* out)
{
    return boolResult(out, [&](VARIANT_BOOL* b) { return inner()->get_preserveWhiteSpace(b); });
}

// Set this before loading. White space the parser has already dropped does not come back when the
// setting changes later.
xmlResult xmlDocumentImpl::setPreserveWhiteSpace(bool preserve)
{
    // VARIANT_TRUE is -1, not 1, so the bool is mapped explicitly instead of being converted.
    return mapResult(inner()->put_preserveWhiteSpace(preserve ? VARIANT_TRUE : VARIANT_FALSE));
}

xmlResult xmlDocumentImpl::validateOnParse(bool* out)
{
    return boolResult(out, [&](VARIANT_BOOL* b) { return inner()->get_validateOnParse(b); });
}

// adoptPlatformDocument turns validation off; passing true here turns it on again for later loads
// of this document.
xmlResult xmlDocumentImpl::setValidateOnParse(bool validate)
{
    return mapResult(inner()->put_validateOnParse(validate ? VARIANT_TRUE : VARIANT_FALSE));
}

// As with the other create methods, the new node belongs to this document but is not in its tree
// until it is appended or inserted.
xmlResult xmlDocumentImpl::createCDATASection(vmo::VMOString data, xmlCDATASection** out)
{
    BstrArg b(data);
    return objectResult<xmlCDATASectionImpl>(out, [&](IXMLDOMCDATASection** r) { return inner()->createCDATASection(b.get(), r); });
}

xmlResult xmlDocumentImpl::createAttribute(vmo::VMOString name, xmlAttribute** out)
{
    BstrArg b(name);
    return objectResult<xmlAttributeImpl>(out, [&](IXMLDOMAttribute** r) { return inner()->createAttribute(b.get(), r); });
}

xmlResult xmlDocumentImpl::createComment(vmo::VMOString data, xmlComment** out)
{
    BstrArg b(data);
    return objectResult<xmlCommentImpl>(out, [&](IXMLDOMComment** r) { return inner()->createComment(b.get(), r); });
}

xmlResult xmlDocumentImpl::createDocumentFragment(xmlDocumentFragment** out)
{
    return objectResult<xmlDocumentFragmentImpl>(out, [&](IXMLDOMDocumentFragment** r) {
        return inner()->createDocumentFragment(r);
    });
}

// Takes no namespace; an element in a namespace has to be made with createNode.
xmlResult xmlDocumentImpl::createElement(vmo::VMOString tagName, xmlElement** out)
{
    BstrArg b(tagName);
    return objectResult<xmlElementImpl>(out, [&](IXMLDOMElement** r) { return inner()->createElement(b.get(), r); });
}

xmlResult xmlDocumentImpl::createEntityReference(vmo::VMOString name, xmlEntityReference** out)
{
    BstrArg b(name);
    return objectResult<xmlEntityReferenceImpl>(out, [&](IXMLDOMEntityReference** r) {
        return inner()->createEntityReference(b.get(), r);
    });
}

xmlResult xmlDocumentImpl::createNode(xmlNodeType kind, vmo::VMOString name, vmo::VMOString namespaceURI,
                                      xmlNode** out)
{
    const int k = static_cast<int>(kind);
    VariantHolder type;
    // xmlNodeType counts from 0 where the platform counts from 1: 0 becomes 1 (element), 2 becomes
    // 3 (text), 11 becomes 12 (notation). A value outside 0 to 11, such as -1 or 12, makes a text
    // node. nodeOps::nodeType does the reverse shift, so the two must change together.
    type.setInt((k >= 0 && k <= 11) ? k + 1 : NODE_TEXT);
    BstrArg nodeName(name);
    BstrArg uri(namespaceURI);
    return objectResult<xmlGenericNodeImpl>(out, [&](IXMLDOMNode** r) {
        return inner()->createNode(*type, nodeName.get(), uri.get(), r);
    });
}

xmlResult xmlDocumentImpl::createProcessingInstruction(vmo::VMOString target, vmo::VMOString data,
                                                       xmlProcessingInstruction** out)
{
    BstrArg t(target);
    BstrArg d(data);
    return objectResult<xmlProcessingInstructionImpl>(out, [&](IXMLDOMProcessingInstruction** r) {
        return inner()->createProcessingInstruction(t.get(), d.get(), r);
    });
}

xmlResult xmlDocumentImpl::insertProcessingInstructionFirst(vmo::VMOString target, vmo::VMOString data)
{
    qi_ptr<xmlProcessingInstruction> instruction;
    // If creation fails, its code is returned before the tree is touched.
    xmlResult result = this->createProcessingInstruction(target, data, instruction.put());
    if (result != xmlOk)
        return result;
    qi_ptr<xmlElement> root(this->firstChild());
    qi_ptr<xmlNode> inserted;
    // The caller learns whether the instruction went in.
    return this->insertBefore(instruction.get(), root.get(), inserted.put());
}

xmlResult xmlDocumentImpl::createTextNode(vmo::VMOString data, xmlText** out)
{
    BstrArg b(data);
    return objectResult<xmlTextClassImpl>(out, [&](IXMLDOMText** r) { return inner()->createTextNode(b.get(), r); });
}

xmlResult xmlDocumentImpl::getElementsByTagName(vmo::VMOString tagName, xmlNodeList** out)
{
    BstrArg b(tagName);
    return objectResult<xmlNodeListImpl>(out, [&](IXMLDOMNodeList** r) { return inner()->getElementsByTagName(b.get(), r); });
}

// Finds IDs by declared type: an attribute that is merely called id, without a DTD or schema
// declaring it so, does not match.
xmlResult xmlDocumentImpl::nodeFromID(vmo::VMOString id, xmlNode** out)
{
    BstrArg b(id);
    return objectResult<xmlGenericNodeImpl>(out, [&](IXMLDOMNode** r) { return inner()->nodeFromID(b.get(), r); });
}

namespace {
// Joins the two answers of a platform load. S_OK with a true flag is xmlOk, S_OK with a false flag
// is xmlFailed, and any other code, S_FALSE included, goes through mapResult.
xmlResult loadResult(HRESULT hr, VARIANT_BOOL loaded)
{
    if (hr == S_OK)
        return loaded ? xmlOk : xmlFailed;
    return mapResult(hr);
}
} // namespace

// The text names the file or URL to read, whereas loadXML takes the markup itself. Either call
// discards the document's earlier content, even when the new load fails.
xmlResult xmlDocumentImpl::load(vmo::VMOString source)
{
    VariantHolder v;
    v.setText(source.GetWide());
    // Starts as false so that a call which returns without writing the flag does not count as
    // loaded.
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = inner()->load(*v, &loaded);
    return loadResult(hr, loaded);
}

xmlResult xmlDocumentImpl::loadXML(vmo::VMOString xml)
{
    BstrArg b(xml);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = inner()->loadXML(b.get(), &loaded);
    return loadResult(hr, loaded);
}

xmlResult xmlDocumentImpl::save(vmo::VMOString destination)
{
    VariantHolder v;
    v.setText(destination.GetWide());
    return mapResult(inner()->save(*v));
}

namespace {

// Returns an empty pointer when the class is not registered or COM is not initialised on this
// thread, which lets the caller try another class.
vmo::ComPtr<IXMLDOMDocument2> createPlatformDocument(REFCLSID clsid)
{
    vmo::ComPtr<IXMLDOMDocument2> document;
    void* pv = nullptr;
    // CoCreateInstance hands over one reference. Attach takes it without adding another, so the
    // ComPtr's release balances it.
    if (SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, &pv)) && pv)
        document.Attach(static_cast<IXMLDOMDocument2*>(pv));
    return document;
}

} // namespace

namespace detail {

// The document must not be null. The caller keeps its own reference, and createDocument drops that
// one on return, so the wrapper depends on holding another.
qi_ptr<xmlDocument> adoptPlatformDocument(IXMLDOMDocument2* document)
{
    // Every document comes from the device: a DOCTYPE must not make this PC open a path or
    // URL of the device's choosing, nor expand entities without bound. Older parsers that
    // do not know a setting keep their default. The selection language stays as it is.
    document->put_resolveExternals(VARIANT_FALSE);
    document->put_validateOnParse(VARIANT_FALSE);
    // setProperty expects a real BSTR with its length prefix, which a plain wide literal lacks. If
    // the allocation fails, no document is handed out at all.
    BSTR prohibitDtd = SysAllocString(L"ProhibitDTD");
    if (!prohibitDtd)
        return qi_ptr<xmlDocument>();
    VARIANT on;
    VariantInit(&on);
    V_VT(&on) = VT_BOOL;
    V_BOOL(&on) = VARIANT_TRUE;
    // The VARIANT holds only a boolean and needs no clearing; the name stays ours and is freed
    // after the call.
    document->setProperty(prohibitDtd, on);
    SysFreeString(prohibitDtd);

    return qi_ptr<xmlDocument>(new xmlDocumentImpl(document));
}

} // namespace detail

// Tries the two parser classes in order and returns an empty pointer if neither can be created, so
// callers must test the result.
qi_ptr<xmlDocument> createDocument()
{
    vmo::ComPtr<IXMLDOMDocument2> document = createPlatformDocument(CLSID_DOMDocument40);
    if (!document)
        document = createPlatformDocument(CLSID_DOMDocument30);
    if (!document)
        return qi_ptr<xmlDocument>();
    return adoptPlatformDocument(document.Get());
}

} // namespace vmoXML
