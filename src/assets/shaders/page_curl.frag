// Page curl: the turning page rolls over a cylinder whose axis runs across the page, the free
// edge point at the height of the drag origin carried to the pointer. Coordinates are logical
// pixels, y down. The software renderer of the reader computes the same per pixel.
#ifdef GL_ES
precision highp float;
#endif

uniform vec2 resolution; // floats 0, 1: page size
uniform vec2 pointer;    // floats 2, 3: where the carried edge point is now
uniform vec2 origin;     // floats 4, 5: where the drag began
uniform sampler2D image; // sampler 0: the turning page

varying vec2 fragPosition; // this pixel, in logical pixels

const float PI = 3.14159265;

bool insidePage(vec2 p)
{
    return p.x >= 0.0 && p.y >= 0.0 && p.x < resolution.x && p.y < resolution.y;
}

vec4 pageAt(vec2 p)
{
    return texture2D(image, p / resolution);
}

// The back shows the page through the paper: half the mirrored page, half the paper colour
// (the page's corner texel).
vec4 backAt(vec2 p)
{
    vec4 paper = texture2D(image, vec2(0.5, 0.5) / resolution);
    return vec4(mix(pageAt(p).rgb, paper.rgb, 0.5), 1.0);
}

void main()
{
    vec2 y = fragPosition;
    vec2 carried = vec2(resolution.x, origin.y);
    float d = distance(carried, pointer);
    if (d < 0.5) {
        gl_FragColor = pageAt(y);
        return;
    }
    vec2 n = (carried - pointer) / d;
    float r = min(resolution.x * 0.06, d / PI);
    float c = dot(carried, n) - (d + PI * r) * 0.5;
    float t = dot(y, n) - c;

    if (t < 0.0) {
        vec2 back = y + (PI * r - 2.0 * t) * n;
        if (insidePage(back)) {
            float fold = 1.0 - 0.25 * exp(t / max(r, 1.0));
            gl_FragColor = vec4(backAt(back).rgb * fold, 1.0);
        } else {
            gl_FragColor = pageAt(y);
        }
        return;
    }
    if (t <= r) {
        float a = asin(clamp(t / r, 0.0, 1.0));
        vec2 back = y + (PI * r - r * a - t) * n;
        if (insidePage(back)) {
            gl_FragColor = vec4(backAt(back).rgb * (0.75 + 0.25 * t / r), 1.0);
            return;
        }
        vec2 front = y + (r * a - t) * n;
        if (insidePage(front)) {
            float shade = 1.0 - 0.35 * (t / r) * (t / r);
            gl_FragColor = vec4(pageAt(front).rgb * shade, 1.0);
            return;
        }
        gl_FragColor = vec4(0.0);
        return;
    }
    // The cylinder's shadow on the page underneath, where the curl lies over the page.
    float width = r + 12.0;
    vec2 rim = y + (PI * r * 0.5 - t) * n;
    if (t - r < width && insidePage(rim)) {
        float k = 1.0 - (t - r) / width;
        gl_FragColor = vec4(0.0, 0.0, 0.0, 0.35 * k * k);
        return;
    }
    gl_FragColor = vec4(0.0);
}
