import '../assets/style.css';
import { createRoot } from 'react-dom/client';
import { detectHost } from './host';

function Shell() {
  return (
    <main className="wb-boot" data-host={detectHost() ? 'host' : 'no host'}>
      Wobblet
    </main>
  );
}

const rootElement = document.getElementById('root');
if (rootElement) createRoot(rootElement).render(<Shell />);
