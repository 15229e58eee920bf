// The node operations shared by every node class, the character-data operations, and the
// conversions between node classes.
#include "xml/xmlClasses.h"

#include <vector>

namespace vmoXML {
namespace detail {

// Performs the work behind the node templates: it unwraps arguments, calls the platform and wraps
// what comes back. Most functions are one such call, with the getters and setters sharing code
// through member pointers. normalizedText and appendElement instead combine operations of the
// wrapper they are given. The last part converts between node classes: queryObjectAs picks a
// platform interface by code, queries the node for it and has makeNodeObject build the matching
// class, so the two switches have to agree.
xmlNode* wrapNode(IXMLDOMNode* node)
{
    return new xmlGenericNodeImpl(node);
}

namespace nodeOps {

// The call through the member pointer is virtual, so it reaches the platform's implementation for
// whatever kind of node p is.
xmlResult text(IXMLDOMNode* p, TextGetter m, vmo::VMOString& out)
{
    return textResult(out, [&](BSTR* b) { return (p->*m)(b); });
}

// The result is a generic node object whatever its kind; the caller uses queryAs to get an element
// or another specific class.
xmlResult node(IXMLDOMNode* p, NodeGetter m, xmlNode** out)
{
    return objectResult<xmlGenericNodeImpl>(out, [&](IXMLDOMNode** r) { return (p->*m)(r); });
}

xmlResult variantText(IXMLDOMNode* p, VariantGetter m, vmo::VMOString& out)
{
    return variantTextResult(out, [&](VARIANT* v) { return (p->*m)(v); });
}

xmlResult variantInt(IXMLDOMNode* p, VariantGetter m, long* out)
{
    return variantIntResult(out, [&](VARIANT* v) { return (p->*m)(v); });
}

xmlResult flag(IXMLDOMNode* p, BoolGetter m, bool* out)
{
    return boolResult(out, [&](VARIANT_BOOL* b) { return (p->*m)(b); });
}

// The BstrArg stays alive until the platform call has returned, as the call only borrows the
// string.
xmlResult setText(IXMLDOMNode* p, TextSetter m, const vmo::VMOString& value)
{
    BstrArg b(value);
    return mapResult((p->*m)(b.get()));
}

xmlResult setVariantText(IXMLDOMNode* p, VariantSetter m, const wchar_t* value)
{
    VariantHolder v;
    v.setText(value);
    return mapResult((p->*m)(*v));
}

xmlResult setVariantInt(IXMLDOMNode* p, VariantSetter m, long value)
{
    VariantHolder v;
    v.setInt(value);
    return mapResult((p->*m)(*v));
}

xmlResult attributes(IXMLDOMNode* p, xmlNamedNodeMap** out)
{
    return objectResult<xmlNamedNodeMapImpl>(out, [&](IXMLDOMNamedNodeMap** r) { return p->get_attributes(r); });
}

xmlResult childNodes(IXMLDOMNode* p, xmlNodeList** out)
{
    return objectResult<xmlNodeListImpl>(out, [&](IXMLDOMNodeList** r) { return p->get_childNodes(r); });
}

xmlResult nodeType(IXMLDOMNode* p, xmlNodeType* out)
{
    DOMNodeType type = NODE_INVALID;
    HRESULT hr = p->get_nodeType(&type);
    if (hr == S_OK) {
        // The platform counts from 1 and xmlNodeType from 0: NODE_ELEMENT, 1, becomes 0 and
        // NODE_NOTATION, 12, becomes 11. Anything else is reported as xmlOtherNode. When the call
        // does not return S_OK, *out is left as it was.
        const int t = static_cast<int>(type);
        *out = (t >= 1 && t <= 12) ? static_cast<xmlNodeType>(t - 1) : xmlOtherNode;
    }
    return mapResult(hr);
}

// Wraps the existing document as it is. Its parser settings live in the platform object, so they
// are not applied again here.
xmlResult ownerDocument(IXMLDOMNode* p, xmlDocument** out)
{
    return objectResult<xmlDocumentImpl>(out, [&](IXMLDOMDocument** r) { return p->get_ownerDocument(r); });
}

// Both ways out return xmlOk; the status of the inner text call is not passed on.
xmlResult normalizedText(xmlNode* self, vmo::VMOString& out)
{
    out = "";
    vmo::VMOString text(L"");
    self->text(text);
    text.Trim(3);
    const int length = text.GetLength();
    if (length == 0)
        return xmlOk;

    // Every run of CR, LF, tab and space becomes one space; the text was trimmed, so no run
    // is left at either end.
    std::vector<wchar_t> buffer(static_cast<size_t>(length));
    const wchar_t* source = text.GetWide();
    // Counts the characters written. A run shrinks to one space and other characters are copied
    // one for one, so used cannot pass length and the buffer is large enough. The five characters
    // a, CR, LF, tab, b become the three of "a b".
    int used = 0;
    for (int i = 0; i < length; ++i) {
        const wchar_t c = source[i];
        if (c == L'\r' || c == L'\n' || c == L'\t' || c == L' ') {
            // The test of used comes first because it guards the look back at index used - 1. A
            // space already written means this run has had its one space.
            if (used > 0 && buffer[used - 1] != L' ')
                buffer[used++] = L' ';
        } else {
            buffer[used++] = c;
        }
    }
    // The count has to be passed: when nothing was collapsed the buffer is full and has no
    // terminator.
    out.SetWide(buffer.data(), used);
    // Unlike a memset on memory about to be freed, this wipe is not optimised away. The size is in
    // bytes and covers the whole buffer, not just the used part.
    SecureZeroMemory(buffer.data(), buffer.size() * sizeof(wchar_t));
    return xmlOk;
}

// Elements have to be created by a document, so this finds one first, creates the element there
// and then appends it. A failure before the last step returns xmlFailed and leaves the tree
// unchanged.
xmlResult appendElement(xmlNode* self, const vmo::VMOString& name, xmlNode** out)
{
    qi_ptr<xmlDocument> document;
    ptr_base* asDocument = nullptr;
    // Answers true when self is a document, also when it is a generic object over one. The
    // reference that comes with asDocument passes to the qi_ptr, which gives it back.
    if (self->queryAs(xmlIdDocument, &asDocument))
        document = qi_ptr<xmlDocument>(static_cast<xmlDocument*>(asDocument));
    else
        document = self->ownerDocument();
    if (!document)
        return xmlFailed;

    qi_ptr<xmlElement> element;
    if (document->createElement(name, element.put()) != xmlOk)
        return xmlFailed;
    // Goes through the virtual appendChild, so out receives a generic node object, not the
    // xmlElement made above.
    return self->appendChild(element.get(), out);
}

xmlResult appendChild(IXMLDOMNode* p, xmlNode* newChild, xmlNode** out)
{
    // The ComPtr keeps the child's platform node alive for the length of the call.
    vmo::ComPtr<IXMLDOMNode> child = platformNode(newChild);
    return objectResult<xmlGenericNodeImpl>(out, [&](IXMLDOMNode** r) { return p->appendChild(child.Get(), r); });
}

xmlResult insertBefore(IXMLDOMNode* p, xmlNode* newChild, xmlNode* refChild, xmlNode** out)
{
    vmo::ComPtr<IXMLDOMNode> child = platformNode(newChild);
    VariantHolder reference;
    // The platform takes the reference node as a VARIANT. An empty one means there is no node to
    // insert before, and the child goes to the end.
    reference.setDispatch(refChild ? refChild->innerNode() : nullptr);
    return objectResult<xmlGenericNodeImpl>(out, [&](IXMLDOMNode** r) {
        return p->insertBefore(child.Get(), *reference, r);
    });
}

xmlResult removeChild(IXMLDOMNode* p, xmlNode* child, xmlNode** out)
{
    vmo::ComPtr<IXMLDOMNode> old = platformNode(child);
    return objectResult<xmlGenericNodeImpl>(out, [&](IXMLDOMNode** r) { return p->removeChild(old.Get(), r); });
}

// The platform also expects the new node first and the old one second; both have the same type, so
// swapping them would compile.
xmlResult replaceChild(IXMLDOMNode* p, xmlNode* newChild, xmlNode* oldChild, xmlNode** out)
{
    vmo::ComPtr<IXMLDOMNode> replacement = platformNode(newChild);
    vmo::ComPtr<IXMLDOMNode> old = platformNode(oldChild);
    return objectResult<xmlGenericNodeImpl>(out, [&](IXMLDOMNode** r) {
        return p->replaceChild(replacement.Get(), old.Get(), r);
    });
}

xmlResult selectNodes(IXMLDOMNode* p, const vmo::VMOString& expression, xmlNodeList** out)
{
    BstrArg query(expression);
    return objectResult<xmlNodeListImpl>(out, [&](IXMLDOMNodeList** r) { return p->selectNodes(query.get(), r); });
}

xmlResult selectNodeAt(IXMLDOMNode* p, const vmo::VMOString& expression, long index, xmlNode** out)
{
    BstrArg query(expression);
    vmo::ComPtr<IXMLDOMNodeList> list;
    HRESULT hr = p->selectNodes(query.get(), list.Receive());
    // A bad expression ends here with the platform's own code, while an index out of reach below
    // gives xmlFailed.
    if (hr != S_OK)
        return mapResult(hr);
    // Stays 0 if get_length fails, so even index 0 is then refused.
    long length = 0;
    if (list)
        list->get_length(&length);
    // With 3 matches, index 2 is the last one accepted and index 3 fails.
    if (!list || length <= index)
        return xmlFailed;
    return objectResult<xmlGenericNodeImpl>(out, [&](IXMLDOMNode** r) { return list->get_item(index, r); });
}

xmlResult selectSingleNode(IXMLDOMNode* p, const vmo::VMOString& expression, xmlNode** out)
{
    BstrArg query(expression);
    return objectResult<xmlGenericNodeImpl>(out, [&](IXMLDOMNode** r) { return p->selectSingleNode(query.get(), r); });
}

} // namespace nodeOps

namespace charDataOps {

xmlResult data(IXMLDOMCharacterData* p, vmo::VMOString& out)
{
    return textResult(out, [&](BSTR* b) { return p->get_data(b); });
}

xmlResult setData(IXMLDOMCharacterData* p, const vmo::VMOString& data)
{
    BstrArg b(data);
    return mapResult(p->put_data(b.get()));
}

xmlResult length(IXMLDOMCharacterData* p, long* out)
{
    // The platform writes straight into the caller's long, with no conversion between.
    return mapResult(p->get_length(out));
}

xmlResult appendData(IXMLDOMCharacterData* p, const vmo::VMOString& data)
{
    BstrArg b(data);
    return mapResult(p->appendData(b.get()));
}

xmlResult deleteData(IXMLDOMCharacterData* p, long offset, long count)
{
    return mapResult(p->deleteData(offset, count));
}

xmlResult insertData(IXMLDOMCharacterData* p, long offset, const vmo::VMOString& data)
{
    BstrArg b(data);
    return mapResult(p->insertData(offset, b.get()));
}

xmlResult replaceData(IXMLDOMCharacterData* p, long offset, long count, const vmo::VMOString& data)
{
    BstrArg b(data);
    return mapResult(p->replaceData(offset, count, b.get()));
}

// Two units at offset 1 of "abcd" give "bc"; the node itself is not changed.
xmlResult substringData(IXMLDOMCharacterData* p, long offset, long count, vmo::VMOString& out)
{
    return textResult(out, [&](BSTR* b) { return p->substringData(offset, count, b); });
}

xmlResult splitText(IXMLDOMText* p, long offset, xmlText** out)
{
    return objectResult<xmlTextClassImpl>(out, [&](IXMLDOMText** r) { return p->splitText(offset, r); });
}

} // namespace charDataOps

namespace {

// A new object of the class of code over the platform interface that a query for that code
// returned.
ptr_base* makeNodeObject(xmlInterfaceId code, void* iface)
{
    // The casts from void* are right only because iface came from a query for the interface that
    // platformInterfaceOf lists under the same code. A pointer to a different interface would be
    // misread without any compiler error.
    switch (code) {
    case xmlIdElement: return new xmlElementImpl(static_cast<IXMLDOMElement*>(iface));
    case xmlIdAttribute: return new xmlAttributeImpl(static_cast<IXMLDOMAttribute*>(iface));
    case xmlIdText: return new xmlTextClassImpl(static_cast<IXMLDOMText*>(iface));
    case xmlIdCDATASection: return new xmlCDATASectionImpl(static_cast<IXMLDOMCDATASection*>(iface));
    case xmlIdEntityReference: return new xmlEntityReferenceImpl(static_cast<IXMLDOMEntityReference*>(iface));
    case xmlIdEntity: return new xmlEntityImpl(static_cast<IXMLDOMEntity*>(iface));
    case xmlIdProcessingInstruction:
        return new xmlProcessingInstructionImpl(static_cast<IXMLDOMProcessingInstruction*>(iface));
    case xmlIdComment: return new xmlCommentImpl(static_cast<IXMLDOMComment*>(iface));
    case xmlIdDocument: return new xmlDocumentImpl(static_cast<IXMLDOMDocument*>(iface));
    case xmlIdDocumentType: return new xmlDocumentTypeImpl(static_cast<IXMLDOMDocumentType*>(iface));
    case xmlIdDocumentFragment: return new xmlDocumentFragmentImpl(static_cast<IXMLDOMDocumentFragment*>(iface));
    // queryObjectAs does not get here: platformInterfaceOf knows the same codes and has already
    // returned null for the others.
    default: return nullptr;
    }
}

// A new node class needs a case both here and in makeNodeObject. With a case here alone,
// queryObjectAs would return true with a null object.
const IID* platformInterfaceOf(xmlInterfaceId code)
{
    switch (code) {
    case xmlIdElement: return &IID_IXMLDOMElement;
    case xmlIdAttribute: return &IID_IXMLDOMAttribute;
    case xmlIdText: return &IID_IXMLDOMText;
    case xmlIdCDATASection: return &IID_IXMLDOMCDATASection;
    case xmlIdEntityReference: return &IID_IXMLDOMEntityReference;
    case xmlIdEntity: return &IID_IXMLDOMEntity;
    case xmlIdProcessingInstruction: return &IID_IXMLDOMProcessingInstruction;
    case xmlIdComment: return &IID_IXMLDOMComment;
    case xmlIdDocument: return &IID_IXMLDOMDocument;
    case xmlIdDocumentType: return &IID_IXMLDOMDocumentType;
    case xmlIdDocumentFragment: return &IID_IXMLDOMDocumentFragment;
    default: return nullptr;
    }
}

} // namespace

// The order of the tests matters. The own code comes first so that an object asked for its own
// class returns itself instead of a second wrapper, and the null test precedes every use of inner.
bool queryObjectAs(ptr_base* self, xmlInterfaceId ownCode, IXMLDOMNode* inner, xmlInterfaceId code,
                 ptr_base** out)
{
    if (code == ownCode) {
        // The same object goes out again, so its count rises by one for the new holder.
        self->addRef();
        *out = self;
        return true;
    }
    if (!inner)
        return false;
    if (code == xmlIdNode) {
        *out = wrapNode(inner);
        return true;
    }
    // A CDATA section already is a text node: no query needed.
    if (code == xmlIdText && ownCode == xmlIdCDATASection) {
        *out = new xmlTextClassImpl(static_cast<IXMLDOMCDATASection*>(inner));
        return true;
    }
    const IID* iid = platformInterfaceOf(code);
    if (!iid)
        return false;
    void* iface = nullptr;
    // The platform decides the match: asking a comment node for the element interface fails, and
    // the caller gets false with *out unwritten.
    if (FAILED(inner->QueryInterface(*iid, &iface)) || !iface)
        return false;
    // QueryInterface handed over one reference. Holding it here releases it on return, after the
    // new object has been built over the pointer and holds its own.
    vmo::ComPtr<IUnknown> queried;
    queried.Attach(static_cast<IUnknown*>(iface));
    *out = makeNodeObject(code, iface);
    return true;
}

} // namespace detail
} // namespace vmoXML
