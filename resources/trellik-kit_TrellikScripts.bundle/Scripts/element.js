// "element": details of the first element that matches "selector", with the
// computed style properties named in "properties".
const element = trellikQuery(selector)[0];
if (!element)
    return { found: false, selector };
const style = getComputedStyle(element);
const computed = {};
for (const name of properties || [])
    computed[name] = style.getPropertyValue(name);
const attributes = {};
for (const attribute of Array.from(element.attributes))
    attributes[attribute.name] = attribute.value.slice(0, 500);
const rect = element.getBoundingClientRect();
return {
    found: true,
    ...trellikDescribe(element),
    attributes,
    html: element.outerHTML.slice(0, 2000),
    visible: rect.width > 0 && rect.height > 0 && style.visibility !== "hidden" && style.display !== "none",
    styles: computed,
};
