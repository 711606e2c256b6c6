// Minimal reader for the generated binary glTF files: the JSON chunk and typed views of accessors.

export interface GltfNode {
  name: string;
  children?: number[];
  mesh?: number;
  skin?: number;
  translation?: number[];
  rotation?: number[];
  extras?: any;
}
export interface GltfPrimitive {
  attributes: Record<string, number>;
  indices?: number;
  material?: number;
  targets?: Record<string, number>[];
}
export interface GltfJson {
  scenes: { nodes: number[] }[];
  nodes: GltfNode[];
  meshes: { name: string; primitives: GltfPrimitive[]; extras?: { targetNames?: string[] } }[];
  materials?: { name: string }[];
  skins?: { joints: number[] }[];
  animations?: { name: string }[];
  accessors: { bufferView: number; componentType: number; count: number; type: string; min?: number[]; max?: number[] }[];
  bufferViews: { byteOffset?: number; byteLength: number }[];
}
export interface Gltf {
  json: GltfJson;
  floats(accessor: number): Float32Array;
  bytes(accessor: number): Uint8Array;
}

const COMPONENTS: Record<string, number> = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4, MAT4: 16 };

export function readGlb(buf: Buffer): Gltf {
  if (buf.readUInt32LE(0) !== 0x46546c67) throw new Error('not a binary glTF file');
  const jsonLength = buf.readUInt32LE(12);
  const json = JSON.parse(buf.subarray(20, 20 + jsonLength).toString('utf8')) as GltfJson;
  const binStart = 20 + jsonLength + 8;
  const bin = buf.subarray(binStart, binStart + buf.readUInt32LE(20 + jsonLength));
  const view = (a: number) => {
    const acc = json.accessors[a];
    const bv = json.bufferViews[acc.bufferView];
    return { acc, offset: bin.byteOffset + (bv.byteOffset ?? 0), n: acc.count * COMPONENTS[acc.type] };
  };
  return {
    json,
    floats(a) {
      const { acc, offset, n } = view(a);
      if (acc.componentType !== 5126) throw new Error(`accessor ${a} is not float`);
      return new Float32Array(bin.buffer.slice(offset, offset + n * 4));
    },
    bytes(a) {
      const { acc, offset, n } = view(a);
      if (acc.componentType !== 5121) throw new Error(`accessor ${a} is not unsigned byte`);
      return new Uint8Array(bin.buffer.slice(offset, offset + n));
    },
  };
}
